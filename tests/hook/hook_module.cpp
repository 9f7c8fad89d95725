/*
 * Everything here serves one comparison: what the loaded module does to a frame against what the
 * engine does when called directly. SetUp loads a module and routes av_log into a mutex-guarded
 * list that TakeErrors empties; TearDown restores the default log callback and unloads. Configure
 * calls go through HookModule::Parsing, so that Unload can free replaced -effectarray copies.
 * HostFrame supplies the input planes, and EngineReference returns its samples in the order of
 * HostFrame::Samples, so a test can compare the two vectors directly. Output capture, for this
 * process or a forked child, goes through unnamed temporary files.
 */
#include "hook_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "packed_conversion.h"
#include "padded_picture.h"
#include "videoeffect.h"

const char *ModulePath() { return VIDEOEFFECT_MODULE_PATH; }

namespace {

// Takes the pointer type from the field it fills, so dlsym's untyped result is cast without a
// check against the symbol's real type. A null result counts as a missing export and fails the
// test.
template <typename T> bool Resolve(void *handle, const char *name, T *out)
{
    *out = reinterpret_cast<T>(dlsym(handle, name));
    if (!*out)
        ADD_FAILURE() << "videoeffect.so does not export " << name;
    return *out != nullptr;
}

// Guards g_errors, since libav may log from threads other than the test's.
std::mutex g_log_mutex;
std::vector<std::string> g_errors;

void LogCallback(void *, int level, const char *format, va_list args)
{
    // libav levels grow with verbosity, so this drops warnings and chattier messages but keeps
    // fatal and panic ones along with errors.
    if (level > AV_LOG_ERROR)
        return;
    // A longer message is cut to 1023 characters. Each callback call becomes one entry, with its
    // newline kept, which is why expected texts end in one.
    char line[1024];
    vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_errors.push_back(line);
}

std::string ReadAll(int fd)
{
    std::string text;
    // The descriptor shares its file offset with whoever wrote through a duplicate, so it stands
    // at the end of the text until rewound.
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// The duplicate descriptor keeps the already unlinked file alive after fclose; the caller owns it
// and must close it, after which the file is gone.
int TempFile()
{
    FILE *file = tmpfile();
    int fd = dup(fileno(file));
    fclose(file);
    return fd;
}

} // namespace

bool HookModule::Load()
{
    // RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL
    // keeps the module's symbols out of the lookup for libraries loaded later.
    handle = dlopen(ModulePath(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ADD_FAILURE() << "dlopen: " << dlerror();
        return false;
    }
    // The chain stops at the first missing export, so one load reports at most one. The handle
    // stays set in that case, and Unload still closes it.
    bool ok =
        Resolve(handle, "Configure", &Configure) && Resolve(handle, "Process", &Process) &&
        Resolve(handle, "Release", &Release) && Resolve(handle, "parse_options", &parse_options) &&
        Resolve(handle, "show_help_options", &show_help_options) &&
        Resolve(handle, "print_error", &print_error) &&
        Resolve(handle, "parse_arg_file", &parse_arg_file) &&
        Resolve(handle, "options", &options) && Resolve(handle, "effect_width", &effect_width) &&
        Resolve(handle, "effect_height", &effect_height) &&
        Resolve(handle, "effect_type", &effect_type) &&
        Resolve(handle, "effect_array", &effect_array) &&
        Resolve(handle, "effect_array_count", &effect_array_count) &&
        Resolve(handle, "effect_brightness", &effect_brightness) &&
        Resolve(handle, "effect_contrast", &effect_contrast) &&
        Resolve(handle, "effect_saturation", &effect_saturation) &&
        Resolve(handle, "effect_eleft", &effect_eleft) &&
        Resolve(handle, "effect_etop", &effect_etop) &&
        Resolve(handle, "effect_ewidth", &effect_ewidth) &&
        Resolve(handle, "effect_eheight", &effect_eheight) &&
        Resolve(handle, "effect_blocksize", &effect_blocksize);
    // The load-time pointer was not allocated by a parse. Parsing and Unload compare against it so
    // that it never reaches av_free.
    if (ok)
        initial_effect_array = *effect_array;
    return ok;
}

// Does nothing without a handle, so a test may unload and load again midway and TearDown can still
// call it. The frees come before dlclose because effect_array points into the module's own data.
void HookModule::Unload()
{
    if (!handle)
        return;
    // The copies of -effectarray values live until the process ends; the last
    // one would be lost with the module, so it is freed here.
    if (effect_array && *effect_array != initial_effect_array)
        av_free(const_cast<char *>(*effect_array));
    for (const char *copy : earlier_copies)
        av_free(const_cast<char *>(copy));
    earlier_copies.clear();
    dlclose(handle);
    handle = nullptr;
}

void HookModule::Parsing(const std::function<void()> &fn)
{
    const char *before = *effect_array;
    fn();
    if (*effect_array != before && before != initial_effect_array)
        earlier_copies.push_back(before);
}

void HookTest::SetUp()
{
    // On failure the assertion returns from SetUp, leaving the default log callback in place.
    ASSERT_TRUE(m.Load());
    av_log_set_callback(LogCallback);
    // Drops messages left in the process-wide list by an earlier test.
    TakeErrors();
}

void HookTest::TearDown()
{
    av_log_set_callback(av_log_default_callback);
    m.Unload();
}

int HookTest::Configure(void **slot, const std::vector<std::string> &words)
{
    std::vector<std::string> all{ModulePath()};
    all.insert(all.end(), words.begin(), words.end());
    ArgVector args(all);
    StderrCapture capture; // keeps the "Called with" lines out of the test log
    int result = 0;
    m.Parsing([&] { result = m.Configure(slot, args.argc(), args.argv()); });
    capture.Finish();
    return result;
}

// The expectations record a failure without stopping the test, so the returned instance can be
// null.
void *HookTest::ConfigureOk(const std::vector<std::string> &words)
{
    void *instance = nullptr;
    EXPECT_EQ(Configure(&instance, words), 0);
    EXPECT_NE(instance, nullptr);
    return instance;
}

// Swapping under the lock empties the list in the same step, so each message is handed out once.
std::vector<std::string> HookTest::TakeErrors()
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::vector<std::string> errors;
    errors.swap(g_errors);
    return errors;
}

// The pointers refer to the object's own copies of the words, so the callee may write to them
// without touching the caller's strings. The closing null is not counted by argc.
ArgVector::ArgVector(const std::vector<std::string> &words) : words_(words)
{
    for (auto &word : words_)
        pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
}

ChildResult RunInChild(const std::function<void()> &fn)
{
    ChildResult result;
    // Files rather than pipes let the parent wait first and read afterwards: a child with much
    // output cannot block on a full pipe.
    int out = TempFile();
    int err = TempFile();
    // Text still buffered at the fork would exist in both processes, and the child's flush would
    // write it into the captured output.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        fn();
        fflush(stdout);
        fflush(stderr);
        // Skips the exit handlers and static destructors inherited from the test process; the
        // stdio buffers are therefore flushed by hand above. If fn itself calls exit(1), the
        // parent sees status 1.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives exited false and status -1.
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.out = ReadAll(out);
    result.err = ReadAll(err);
    close(out);
    close(err);
    return result;
}

// Redirects descriptor 2 itself, so writes that bypass this process's stderr stream are caught
// too. The flush first sends earlier text to the real standard error.
StderrCapture::StderrCapture()
{
    fflush(stderr);
    file_ = TempFile();
    saved_ = dup(2);
    dup2(file_, 2);
}

StderrCapture::~StderrCapture() { Finish(); }

std::string StderrCapture::Finish()
{
    // A saved_ of -1 marks a finished capture, so the destructor's call after an explicit Finish
    // does nothing and a second call returns an empty string.
    if (saved_ < 0)
        return {};
    // Must precede the dup2, or buffered text would land on the real standard error instead of in
    // the file.
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    std::string text = ReadAll(file_);
    close(file_);
    file_ = -1;
    return text;
}

HostFrame::HostFrame(AVPixelFormat pix_fmt, int width, int height, int extra_linesize, int tail)
    : pix_fmt_(pix_fmt), width_(width), height_(height), tail_(tail)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(pix_fmt);
    int linesizes[4] = {};
    av_image_fill_linesizes(linesizes, pix_fmt, width);
    for (int p = 0; p < 4 && linesizes[p] > 0; p++) {
        row_bytes_[p] = linesizes[p];
        // Chroma rows round up: 49 rows at a vertical shift of 1 give 25.
        rows_[p] = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        planes_++;
    }
    if (desc->flags & AV_PIX_FMT_FLAG_PAL) {
        row_bytes_[1] = 256 * 4; // the palette
        rows_[1] = 1;
        planes_ = 2;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (int p = 0; p < planes_; p++) {
        const bool palette = (desc->flags & AV_PIX_FMT_FLAG_PAL) && p == 1;
        const int linesize = row_bytes_[p] + (palette ? 0 : extra_linesize);
        // The last row counts only its samples and the tail, not a full linesize. A 65x49 luma
        // plane with 32 extra bytes and no tail takes 97 * 48 + 65 = 4721 bytes.
        const size_t bytes = static_cast<size_t>(linesize) * (rows_[p] - 1) + row_bytes_[p] + tail_;
        // Rounds up to whole pages and adds one for the guard: 4721 bytes with 4096-byte pages
        // need 2 + 1.
        const size_t pages = (bytes + page - 1) / page + 1;
        mapping_size_[p] = pages * page;
        void *map = mmap(nullptr, mapping_size_[p], PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            mapping_[p] = nullptr;
            continue;
        }
        mapping_[p] = static_cast<uint8_t *>(map);
        mprotect(mapping_[p] + mapping_size_[p] - page, page, PROT_NONE);
        // Pushes the plane against the guard page, so the first byte past the tail faults. In the
        // example it starts at 12288 - 4096 - 4721 = 3471, hence plane starts are generally
        // unaligned.
        picture_.data[p] = mapping_[p] + mapping_size_[p] - page - bytes;
        picture_.linesize[p] = linesize;
    }
}

HostFrame::~HostFrame()
{
    for (int p = 0; p < 4; p++)
        if (mapping_[p])
            munmap(mapping_[p], mapping_size_[p]);
}

// The same seed gives the same bytes, which lets a repeated run start from an identical frame. The
// top four bits of the state add noise of 0 to 15: plane 1 at x 10, y 4 gets 20 + 12 + 50 = 82 up
// to 97. Sums wrap at 256.
void HostFrame::Fill(unsigned seed)
{
    uint32_t state = seed * 2654435761u + 12345u;
    for (int p = 0; p < planes_; p++) {
        for (int y = 0; y < rows_[p]; y++) {
            uint8_t *row = picture_.data[p] + static_cast<ptrdiff_t>(picture_.linesize[p]) * y;
            for (int x = 0; x < row_bytes_[p]; x++) {
                state = state * 1664525u + 1013904223u;
                // A gradient with some noise on it, so that colour changes and
                // effects show everywhere.
                row[x] = static_cast<uint8_t>(x * 2 + y * 3 + p * 50 + (state >> 28));
            }
            // After the last row only tail_ bytes are writable; a full linesize could run into the
            // guard page.
            const int padding = y + 1 < rows_[p] ? picture_.linesize[p] - row_bytes_[p] : tail_;
            std::memset(row + row_bytes_[p], kMarker, static_cast<size_t>(padding));
        }
    }
}

std::vector<uint8_t> HostFrame::Samples() const
{
    std::vector<uint8_t> samples;
    for (int p = 0; p < planes_; p++)
        for (int y = 0; y < rows_[p]; y++) {
            const uint8_t *row =
                picture_.data[p] + static_cast<ptrdiff_t>(picture_.linesize[p]) * y;
            samples.insert(samples.end(), row, row + row_bytes_[p]);
        }
    return samples;
}

bool HostFrame::PaddingIntact(bool rows_too) const
{
    // Without rows_too the loop starts at each plane's last row, so just the tail is checked.
    for (int p = 0; p < planes_; p++)
        for (int y = rows_too ? 0 : rows_[p] - 1; y < rows_[p]; y++) {
            const uint8_t *row =
                picture_.data[p] + static_cast<ptrdiff_t>(picture_.linesize[p]) * y;
            const int padding = y + 1 < rows_[p] ? picture_.linesize[p] - row_bytes_[p] : tail_;
            for (int x = row_bytes_[p]; x < row_bytes_[p] + padding; x++)
                if (row[x] != kMarker)
                    return false;
        }
    return true;
}

namespace {

// A picture of pix_fmt laid out for libswscale, as the module lays out its own.
struct RoomyPicture {
    AVPicture picture{};
    uint8_t *buffer = nullptr;
    RoomyPicture(AVPixelFormat pix_fmt, int width, int height)
    {
        buffer = AllocPaddedPicture(pix_fmt, width, height, picture.data, picture.linesize);
        EXPECT_NE(buffer, nullptr);
    }
    ~RoomyPicture() { av_free(buffer); }
    // A copy would free the same buffer twice.
    RoomyPicture(const RoomyPicture &) = delete;
    RoomyPicture &operator=(const RoomyPicture &) = delete;
};

// Copies samples only, each side stepping by its own linesize. A size smaller than the pictures
// copies their top-left part.
void CopyPlanes(AVPicture *dst, const AVPicture *src, AVPixelFormat pix_fmt, int width, int height)
{
    const uint8_t *src_data[4] = {src->data[0], src->data[1], src->data[2], src->data[3]};
    av_image_copy(dst->data, dst->linesize, src_data, src->linesize, pix_fmt, width, height);
}

void Convert(const AVPicture *src, AVPixelFormat src_fmt, AVPicture *dst, AVPixelFormat dst_fmt,
             int width, int height)
{
    SwsContext *sws = sws_getContext(width, height, src_fmt, width, height, dst_fmt, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    // A failed assertion returns from this helper alone: dst stays unwritten and the caller
    // carries on.
    ASSERT_NE(sws, nullptr);
    sws_scale(sws, src->data, src->linesize, 0, height, dst->data, dst->linesize);
    sws_freeContext(sws);
}

} // namespace

std::vector<uint8_t> EngineReference(const HostFrame &frame, const EngineSettings &s)
{
    const int width = frame.width();
    const int height = frame.height();
    const AVPixelFormat pix_fmt = frame.pix_fmt();
    // The cast is needed because picture() is not const. The struct is copied but still points at
    // the frame's planes, which are only read here.
    AVPicture host = *const_cast<HostFrame &>(frame).picture();

    RoomyPicture copy(pix_fmt, width, height);
    CopyPlanes(&copy.picture, &host, pix_fmt, width, height);
    // A YUV420P frame's configured part alone goes to the engine; frames of
    // other formats are converted whole.
    const bool yuv420p = pix_fmt == AV_PIX_FMT_YUV420P;
    RoomyPicture yuv(AV_PIX_FMT_YUV420P, yuv420p ? s.width : width, yuv420p ? s.height : height);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(pix_fmt);
    const int pixel = av_get_padded_bits_per_pixel(desc) / 8;
    // Leaves out planar formats such as NV12 and those with horizontally subsampled chroma; RGB24
    // passes with pixel 3 and BGRA with 4.
    const bool packed = !(desc->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_PAL |
                                         AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) &&
                        desc->log2_chroma_w == 0 && pixel > 0;
    if (yuv420p) {
        CopyPlanes(&yuv.picture, &host, pix_fmt, s.width, s.height);
    } else {
        // An odd width's last chroma sample comes from the row's last pixel
        // alone: the pixel after it repeats it.
        if (width % 2 != 0 && packed)
            for (int y = 0; y < height; y++) {
                // For a 65-pixel RGB24 row, bytes 192 to 194 are repeated at 195 to 197, in the
                // padding of the copy and not in the host's frame.
                uint8_t *row = copy.picture.data[0] + copy.picture.linesize[0] * y;
                std::memcpy(row + width * pixel, row + (width - 1) * pixel, pixel);
            }
        Convert(&copy.picture, pix_fmt, &yuv.picture, AV_PIX_FMT_YUV420P, width, height);
    }

    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(s.width, s.height);
    EXPECT_NE(ctx, nullptr);
    engine.SetSpecialEffectType(ctx, s.type);
    engine.SetEffectParameter(ctx, s.brightness, s.contrast, s.saturation);
    // Cases where the module's area should be refused leave set_area false, so the reference
    // engine keeps its default area.
    if (s.set_area) {
        EXPECT_EQ(engine.SetEffectArea(ctx, s.left, s.top, s.area_width, s.area_height), 0);
    }
    if (s.mosaic_block > 0) {
        EXPECT_EQ(engine.SetMosaicBlockSize(ctx, s.mosaic_block), 0);
    }
    engine.SetSpecialEffectArray(ctx, s.effects.data(), static_cast<int>(s.effects.size()));
    engine.ProcessFrame(ctx, yuv.picture.data[0], yuv.picture.data[1], yuv.picture.data[2],
                        yuv.picture.linesize[0], yuv.picture.linesize[1], 0);
    engine.DestroyVideoEffect(ctx);

    if (yuv420p) {
        // Writes back the configured part alone. For an 80x60 frame and a 64x48 engine, columns 64
        // to 79 and rows 48 to 59 keep the host's samples.
        CopyPlanes(&copy.picture, &yuv.picture, pix_fmt, s.width, s.height);
    } else if (packed) {
        // Through the conversion that writes the last pixel of an odd row
        // where libswscale's converter leaves it.
        SwsContext *sws = nullptr;
        // Both the scaler context and the row ends start empty for this single conversion and are
        // released right after it.
        OddRowEnds ends = {};
        EXPECT_TRUE(ConvertYuvToPacked(&sws, &ends, width, height, pix_fmt, SWS_BICUBIC,
                                       yuv.picture.data, yuv.picture.linesize, copy.picture.data,
                                       copy.picture.linesize));
        sws_freeContext(sws);
        FreeOddRowEnds(&ends);
    } else {
        Convert(&yuv.picture, AV_PIX_FMT_YUV420P, &copy.picture, pix_fmt, width, height);
    }

    std::vector<uint8_t> samples;
    for (int p = 0; p < frame.planes(); p++)
        for (int y = 0; y < frame.rows(p); y++) {
            const uint8_t *row =
                copy.picture.data[p] + static_cast<ptrdiff_t>(copy.picture.linesize[p]) * y;
            samples.insert(samples.end(), row, row + frame.row_bytes(p));
        }
    return samples;
}

// fn can run several times, so it must set up its own starting state, as tests do by refilling the
// frame and reseeding. It also has to be short: a run that crosses a second boundary is repeated.
void WithinOneSecond(const std::function<void()> &fn)
{
    for (;;) {
        const time_t before = time(nullptr);
        fn();
        if (time(nullptr) == before)
            return;
    }
}
