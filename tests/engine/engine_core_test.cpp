// Creation, destruction, the setters and ProcessFrame's refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "test_pattern.h"
#include "videoeffect.h"

namespace {

// Checks the engine's bookkeeping by calling its public methods and reading the context's fields
// directly to see what was stored. The fixture gives each test a fresh engine with one live
// 320x240 context, created before the body and destroyed after it. Tests of creation and
// destruction build their own engine instead, since an engine refuses a second live context and
// processes nothing more once a context was destroyed. Tests that process frames take a patterned
// picture from Planes and compare it with a copy made beforehand, because ProcessFrame works in
// place.
class Engine : public ::testing::Test {
protected:
    void SetUp() override { ctx_ = engine_.CreateVideoEffect(320, 240); }
    void TearDown() override { engine_.DestroyVideoEffect(ctx_); }
    CVideoEffect engine_;
    qev_video_effect_t *ctx_ = nullptr;
};

TEST_F(Engine, NewContextHasDefaults)
{
    ASSERT_NE(ctx_, nullptr);
    EXPECT_EQ(ctx_->width, 320);
    EXPECT_EQ(ctx_->height, 240);
    EXPECT_EQ(ctx_->etop, 0);
    EXPECT_EQ(ctx_->eleft, 0);
    EXPECT_EQ(ctx_->ewidth, 320);
    EXPECT_EQ(ctx_->eheight, 240);
    EXPECT_EQ(ctx_->effect_count, 0);
    EXPECT_EQ(ctx_->cpu_flag, 4);
    EXPECT_EQ(ctx_->brightness, 0);
    EXPECT_EQ(ctx_->contrast, 0);
    EXPECT_EQ(ctx_->saturation, 0);
    EXPECT_EQ(ctx_->special_effect_type, 0);
    // The picture buffers exist from creation, but the two conversion contexts stay null until a
    // frame needs them.
    EXPECT_EQ(ctx_->to_rgb_ctx, nullptr);
    EXPECT_EQ(ctx_->from_rgb_ctx, nullptr);
    for (int id : ctx_->effects)
        EXPECT_EQ(id, 0);
    EXPECT_NE(ctx_->rgb.data[0], nullptr);
    EXPECT_NE(ctx_->yuv.data[0], nullptr);
}

TEST(EngineCreate, RefusesBadSizesAndASecondLiveContext)
{
    CVideoEffect engine;
    // Two cases have sides that each fit an int but whose product does not: 1 << 20 squared is
    // 2^40 pixels.
    const int sizes[][2] = {{0, 240},  {320, 0},           {-1, 240},
                            {320, -5}, {INT_MAX, INT_MAX}, {1 << 20, 1 << 20}};
    for (const auto &size : sizes)
        EXPECT_EQ(engine.CreateVideoEffect(size[0], size[1]), nullptr) << size[0] << "x" << size[1];

    // The same engine must still create a context here, so a refused size does not count as a live
    // one.
    qev_video_effect_t *first = engine.CreateVideoEffect(64, 48);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(engine.CreateVideoEffect(64, 48), nullptr);
    engine.DestroyVideoEffect(first);
}

TEST_F(Engine, SetEffectAreaAcceptsOnlyAreasInsideThePicture)
{
    struct Case {
        int left, top, width, height;
        bool accepted;
    } cases[] = {
        {0, 0, 320, 240, true},    {319, 239, 1, 1, true},    {10, 20, 30, 40, true},
        {320, 0, 1, 1, false},     {0, 240, 1, 1, false},     {0, 0, 0, 10, false},
        {0, 0, 10, 0, false},      {10, 10, 311, 10, false},  {10, 10, 10, 231, false},
        {-1, 0, 10, 10, false},    {0, -1, 10, 10, false},    {0, 0, -5, 10, false},
        {INT_MAX, 0, 1, 1, false}, {1, 1, INT_MAX, 1, false}, {0, 0, 321, 240, false},
    };
    // A starting area that matches no case, so a refusal that wrote even one field would show.
    ASSERT_EQ(engine_.SetEffectArea(ctx_, 5, 6, 7, 8), 0);
    for (const Case &c : cases) {
        const int result = engine_.SetEffectArea(ctx_, c.left, c.top, c.width, c.height);
        EXPECT_EQ(result, c.accepted ? 0 : -1)
            << c.left << "," << c.top << " " << c.width << "x" << c.height;
        if (c.accepted) {
            EXPECT_EQ(ctx_->eleft, c.left);
            EXPECT_EQ(ctx_->etop, c.top);
            EXPECT_EQ(ctx_->ewidth, c.width);
            EXPECT_EQ(ctx_->eheight, c.height);
            // Puts the starting area back, which the next refused case is compared with.
            engine_.SetEffectArea(ctx_, 5, 6, 7, 8);
        } else {
            EXPECT_EQ(ctx_->eleft, 5);
            EXPECT_EQ(ctx_->etop, 6);
            EXPECT_EQ(ctx_->ewidth, 7);
            EXPECT_EQ(ctx_->eheight, 8);
        }
    }
    EXPECT_EQ(engine_.SetEffectArea(nullptr, 0, 0, 1, 1), -1);
}

TEST_F(Engine, SetSpecialEffectTypeAcceptsZeroTo100)
{
    const struct {
        int type;
        int result;
        // The rows run in order on one context, and a refused row expects the value of the last
        // accepted one: -1 leaves 100, INT_MIN leaves 42. Reordering them changes the expected
        // values.
        int stored;
    } cases[] = {{0, 0, 0},      {100, 0, 100}, {-1, -1, 100},
                 {101, -1, 100}, {42, 0, 42},   {INT_MIN, -1, 42}};
    for (const auto &c : cases) {
        EXPECT_EQ(engine_.SetSpecialEffectType(ctx_, c.type), c.result) << c.type;
        EXPECT_EQ(ctx_->special_effect_type, c.stored) << c.type;
    }
    EXPECT_EQ(engine_.SetSpecialEffectType(nullptr, 5), -1);
}

TEST_F(Engine, SetSpecialEffectArrayTakesZeroTo17Ids)
{
    ASSERT_EQ(kMaxEffectListLength, 17);
    // One id more than the limit, so the same array serves the longest accepted list and the
    // shortest refused one.
    int ids[18];
    for (int i = 0; i < 18; i++)
        ids[i] = i + 1;
    // This setter returns 1 for success and 0 for refusal, unlike the others here, which return 0
    // and -1.
    EXPECT_EQ(engine_.SetSpecialEffectArray(ctx_, ids, 17), 1);
    EXPECT_EQ(ctx_->effect_count, 17);
    EXPECT_EQ(std::memcmp(ctx_->effects, ids, sizeof(ctx_->effects)), 0);

    // A refusal also empties the list instead of keeping the previous one active. The old ids stay
    // in the array, so only the first effect_count entries mean anything.
    EXPECT_EQ(engine_.SetSpecialEffectArray(ctx_, ids, 18), 0);
    EXPECT_EQ(ctx_->effect_count, 0);
    EXPECT_EQ(ctx_->effects[16], 17) << "a refusal keeps the old entries";

    EXPECT_EQ(engine_.SetSpecialEffectArray(ctx_, ids + 3, 2), 1);
    EXPECT_EQ(ctx_->effect_count, 2);
    EXPECT_EQ(ctx_->effects[0], 4);
    EXPECT_EQ(ctx_->effects[1], 5);
    EXPECT_EQ(engine_.SetSpecialEffectArray(ctx_, nullptr, 2), 0);
    EXPECT_EQ(ctx_->effect_count, 0);
    // Makes the count nonzero again, so that the refusal of -1 can be seen to reset it.
    EXPECT_EQ(engine_.SetSpecialEffectArray(ctx_, ids, 3), 1);
    EXPECT_EQ(engine_.SetSpecialEffectArray(ctx_, ids, -1), 0);
    EXPECT_EQ(ctx_->effect_count, 0);
    // Zero ids is a valid way to clear the list: the count is 0 as after a refusal, and only the
    // return value tells them apart.
    EXPECT_EQ(engine_.SetSpecialEffectArray(ctx_, ids, 0), 1);
    EXPECT_EQ(ctx_->effect_count, 0);
    EXPECT_EQ(engine_.SetSpecialEffectArray(nullptr, ids, 3), 0);
}

TEST_F(Engine, ValueSettersStoreUnchangedAndRefuseNullContext)
{
    // Nothing is clamped on the way in, so code that reads these fields must cope with any int.
    EXPECT_EQ(engine_.SetEffectParameter(ctx_, -7, 300, INT_MIN), 0);
    EXPECT_EQ(ctx_->brightness, -7);
    EXPECT_EQ(ctx_->contrast, 300);
    EXPECT_EQ(ctx_->saturation, INT_MIN);
    EXPECT_EQ(engine_.SetEffectParameter(nullptr, 1, 2, 3), -1);
    EXPECT_EQ(engine_.SetCpuFlag(ctx_, 0x10), 0);
    EXPECT_EQ(ctx_->cpu_flag, 0x10);
    EXPECT_EQ(engine_.SetCpuFlag(nullptr, 4), -1);
}

// A frame of the fixture's size in separate planes.
struct Planes {
    YuvFrame frame;
    explicit Planes(int w = 320, int h = 240) : frame(w, h) { FillTestPattern(frame); }
    // Runs the frame through ProcessFrame in place. One stride, that of plane 1, serves both
    // chroma planes, and the context must have been created at the frame's size.
    int Process(CVideoEffect &engine, qev_video_effect_t *ctx)
    {
        return engine.ProcessFrame(ctx, frame.data(0), frame.data(1), frame.data(2),
                                   frame.linesize[0], frame.linesize[1], 0);
    }
};

TEST_F(Engine, ProcessFrameRefusesNullContextAndNullPlanes)
{
    Planes planes;
    const YuvFrame before = planes.frame;
    // With neutral colours and no effects a processed frame comes out unchanged anyway; these
    // settings make sure that a call which went ahead would alter the planes.
    engine_.SetEffectParameter(ctx_, 30, 30, 30);
    const int ids[] = {5};
    engine_.SetSpecialEffectArray(ctx_, ids, 1);
    YuvFrame &f = planes.frame;
    EXPECT_EQ(engine_.ProcessFrame(nullptr, f.data(0), f.data(1), f.data(2), 320, 160, 0), -1);
    EXPECT_EQ(engine_.ProcessFrame(ctx_, nullptr, f.data(1), f.data(2), 320, 160, 0), -1);
    EXPECT_EQ(engine_.ProcessFrame(ctx_, f.data(0), nullptr, f.data(2), 320, 160, 0), -1);
    EXPECT_EQ(engine_.ProcessFrame(ctx_, f.data(0), f.data(1), nullptr, 320, 160, 0), -1);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(f.plane[i], before.plane[i]);
}

TEST(EngineDestroy, LeavesTheEngineUnusableForEveryLaterContext)
{
    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(64, 48);
    Planes planes(64, 48);
    engine.SetEffectParameter(ctx, 40, 0, 0);
    EXPECT_EQ(planes.Process(engine, ctx), 0);
    // The context now describes the caller's planes; destroying it must free
    // the engine's own buffer (the sanitizer build checks which one).
    engine.DestroyVideoEffect(ctx);

    // Creation still succeeds after a destroy, so a non-null context does not prove that the
    // engine can process; a new create and destroy cycle needs a new CVideoEffect.
    qev_video_effect_t *again = engine.CreateVideoEffect(64, 48);
    ASSERT_NE(again, nullptr);
    // Brightness 40 would change the luma, so an untouched plane 0 shows that the refusal came
    // before any write.
    engine.SetEffectParameter(again, 40, 0, 0);
    const YuvFrame before = planes.frame;
    EXPECT_EQ(planes.Process(engine, again), -1);
    EXPECT_EQ(planes.frame.plane[0], before.plane[0]);
    engine.DestroyVideoEffect(again);
    // Null must be accepted: the fixture's TearDown passes it too when creation failed.
    engine.DestroyVideoEffect(nullptr);
}

TEST_F(Engine, NeutralFrameWithEmptyListIsUnchanged)
{
    Planes planes;
    const YuvFrame before = planes.frame;
    EXPECT_EQ(planes.Process(engine_, ctx_), 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(planes.frame.plane[i], before.plane[i]);
    // Exact equality depends on this shortcut, since a trip through RGB and back can round
    // samples.
    EXPECT_EQ(ctx_->to_rgb_ctx, nullptr) << "no conversion for an empty effect list";
}

} // namespace
