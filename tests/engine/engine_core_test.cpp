#include <gtest/gtest.h>

#include "videoeffect.h"

TEST(EngineCore, NewContextDefaults)
{
    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(320, 240);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->width, 320);
    EXPECT_EQ(ctx->ewidth, 320);
    EXPECT_EQ(ctx->eheight, 240);
    EXPECT_EQ(ctx->cpu_flag, 4);
    EXPECT_EQ(ctx->rgb.linesize[0], 320 * 3);
    engine.DestroyVideoEffect(ctx);
}
