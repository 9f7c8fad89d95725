#include "hook_stage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include "messages.h"
#include "stderr_capture.h"

namespace {

// How many more items than copies a stage may hold: the room that lets the
// other copies go on while one takes longer over a frame than they do. The
// oldest frame goes on first, so without room one slow frame stops every
// copy. It is counted in memory, as many frames of the video as kSlackBytes
// holds (at least one, at most three a copy): measured, eight copies of the
// oil painting at 1920x1080 ran 10% faster with room for ten frames than for
// two, and at 3840x2160 each frame is 12 MB.
constexpr size_t kSlackBytes = 24 << 20;
constexpr size_t kMostSlackPerCopy = 3;

// The most items a copy's queues hold. The items in flight are the latest
// InFlight + 1 (the one being passed on), handed to the copies in turn or
// each to a copy that has no more left to do than any other (NextCopy), and
// the stage hands out one more as the chain stops: a copy is never given
// more than 3 + kMostSlackPerCopy, and then the mark of the end, so the stage
// never waits to hand it one, also when the copy's hook has died and takes
// nothing more.
constexpr size_t kCopyQueueLength = 4 + kMostSlackPerCopy;

// How many items a stage of n copies holds before it waits for the oldest,
// for frames of frame_bytes each: one for each copy to work on, and the room.
size_t InFlight(size_t n, size_t frame_bytes)
{
    const size_t room = kSlackBytes / std::max<size_t>(frame_bytes, 1);
    return n + std::clamp<size_t>(room, 1, kMostSlackPerCopy * n);
}

// The memory of a frame's pictures.
size_t FrameBytes(const AVFrame &frame)
{
    const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame.format),
                                               frame.width, frame.height, 1);
    return bytes > 0 ? static_cast<size_t>(bytes) : size_t{4} * frame.width * frame.height;
}

// The variables of -hook_enable: those of ffmpeg's timeline.
const std::vector<const char *> kEnableNames = {"t", "n", "w", "h"};

// The link-map namespaces asked for so far, and how many copies that the
// host adds by itself may take together with those that -hook_threads asks
// for: the C library makes 11 or so (module_loader.h), and copies asked for
// should find room wherever their hook stands in the chain.
std::atomic<int> g_namespaces{0};
constexpr int kDefaultNamespaces = 8;

// Said once in a run, for however many hooks ask for copies.
std::atomic<bool> g_namespace_reported{false};

void ReportNamespaces(int level, const std::string &wanted, int made, const std::string &path,
                      const std::string &why)
{
    if (g_namespace_reported.exchange(true))
        return;
    Log(level, "%s: %s; '%s' runs as %d cop%s", wanted.c_str(), why.c_str(), path.c_str(), made,
        made == 1 ? "y" : "ies");
}

// What a module writes to standard error while it is configured is caught
// for the whole process (stderr_capture.h): one Configure at a time.
std::mutex g_configure_mutex;

// How many copies a hook runs as when its output for a frame depends on that
// frame alone, its words run an effect, and the user did not say (the colour
// words alone run as one: measured at 1920x1080 and 3840x2160, one copy was
// as fast as three, also in a chain). Each copy converts its frames to BGR
// and back on its own core; below about 640x480 that takes less than handing
// the frame to another thread saves. The cheap effects (invert, mirror) keep
// the decoder's pace with 3 copies at 3840x2160, but a costly one (line
// drawing) was 10 to 25% faster there with 5, each frame going to the least
// busy copy; up to 1920x1080, 4. Half the processors are left to the decoder
// and the encoder.
int DefaultCopies(int width, int height)
{
    constexpr int64_t kSmallestFrame = 640 * 480;
    constexpr int64_t kLargestFrameFor4 = 1920 * 1088;
    const int64_t area = static_cast<int64_t>(width) * height;
    if (area < kSmallestFrame)
        return 1;
    const int most = area <= kLargestFrameFor4 ? 4 : 5;
    return std::max(1, std::min(most, av_cpu_count() / 2));
}

} // namespace

HookCopy::HookCopy(const std::string &path, bool windowed, const Setup &setup)
    : watch_(path, [this](const std::string &message) { Died(message); }), windowed_(windowed),
      input_(kCopyQueueLength), output_(kCopyQueueLength), setup_(setup)
{
}

std::unique_ptr<HookCopy> HookCopy::Launch(Loader load, const std::string &path, bool windowed,
                                           const Setup &setup)
{
    std::unique_ptr<HookCopy> copy(new HookCopy(path, windowed, setup));
    copy->thread_ = std::thread([c = copy.get(), load = std::move(load)] { c->Run(load); });
    return copy;
}

bool HookCopy::Started(std::string *error, bool *no_namespace)
{
    const Outcome outcome = outcome_.get();
    *error = outcome.error;
    *no_namespace = outcome.no_namespace;
    return outcome.error.empty(); // else the thread has ended; the destructor joins it
}

bool HookCopy::Answered()
{
    return outcome_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

HookCopy::~HookCopy()
{
    input_.Close();
    output_.Close();
    if (!thread_.joinable())
        return;
    State state;
    {
        std::unique_lock<std::mutex> lock(state_mutex_);
        state_changed_.wait(lock, [&] { return state_ != State::kRunning; });
        state = state_;
    }
    if (state == State::kEnded) {
        thread_.join();
        return;
    }
    // The thread stays inside the dead hook until the process ends.
    (void)hook_.release();
    thread_.detach();
}

// Notifies under the lock: the destructor, once it sees the state, may free
// the condition variable.
void HookCopy::SetState(State state)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_ = state;
    state_changed_.notify_all();
}

bool HookCopy::Answer(const Outcome &outcome)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (answered_)
        return false;
    answered_ = true;
    started_.set_value(outcome);
    return true;
}

void HookCopy::Died(const std::string &message)
{
    // Else Started hands it on: the hook died releasing a failed Configure.
    if (!Answer({message, false}))
        Error("%s", message.c_str());
    HookItem failed;
    failed.item = StreamItem::End(false);
    output_.Push(std::move(failed)); // in place of the frame it had
    SetState(State::kDead);
}

// Release, on the thread that configured the hook.
void HookCopy::Release()
{
    watch_.Enter(HookPhase::kRelease);
    hook_.reset();
    watch_.Enter(HookPhase::kOutside);
}

bool HookCopy::Configure(std::string *error)
{
    if (setup_.apart) {
        std::string said;
        watch_.Enter(HookPhase::kConfigure);
        const bool configured = hook_->ConfigureApart(error, &said);
        watch_.Enter(HookPhase::kOutside);
        if (setup_.pass_on) {
            // Each copy's lines together, and not while another copy's
            // Configure catches standard error.
            std::lock_guard<std::mutex> lock(g_configure_mutex);
            StderrCapture::PassOn(said);
        }
        return configured;
    }
    std::lock_guard<std::mutex> lock(g_configure_mutex);
    watch_.Enter(HookPhase::kConfigure);
    const bool configured = hook_->Configure(error);
    watch_.Enter(HookPhase::kOutside);
    return configured;
}

void HookCopy::Run(const Loader &load)
{
    pthread_setname_np(pthread_self(), "hook-copy"); // for top and perf
    Outcome outcome;
    hook_ = load(&outcome.error, &outcome.no_namespace);
    if (!hook_) {
        Answer(outcome);
        SetState(State::kEnded);
        return;
    }
    frame_only_ = hook_->frame_only();
    keeps_nothing_ = hook_->keeps_nothing();
    runs_effects_ = hook_->runs_effects();
    if (setup_.say_warnings) {
        // Not while another copy's Configure catches standard error.
        std::lock_guard<std::mutex> lock(g_configure_mutex);
        for (const std::string &warning : hook_->warnings())
            Log(AV_LOG_WARNING, "%s", warning.c_str());
    }
    watch_.Attach();
    if (!Configure(&outcome.error)) {
        Release(); // what Configure made
        watch_.Detach();
        Answer(outcome);
        SetState(State::kEnded);
        return;
    }
    ready_at_ = std::chrono::steady_clock::now();
    // A copy that starts beside the job joins its stage warm; the first one
    // is waited for, and warms up while the job goes on starting.
    const bool warm_up = frame_only_ && runs_effects_;
    if (warm_up && setup_.apart)
        WarmUp();
    Answer(outcome);
    if (warm_up && !setup_.apart)
        WarmUp();
    for (;;) {
        std::optional<HookItem> item = input_.Pop();
        if (!item || item->last)
            break;
        if (item->run)
            RunHook(&*item);
        finished_.fetch_add(1, std::memory_order_relaxed);
        if (!output_.Push(std::move(*item)))
            break;
    }
    Release();
    watch_.Detach();
    SetState(State::kEnded);
}

// A copy's first frame takes longer than the others: the module then makes
// its conversions and touches its working pictures for the first time (at
// 3840x2160, 45 to 70 ms against 15 to 30). A hook whose words say that its
// output depends on each frame alone is given a frame of zeros of its size
// first, while the decoder works on the first frames, and its output is
// dropped. The frame is laid out as the pool lays out the frames it is
// given, in memory mapped for it alone and unmapped after, so that nothing
// of it stays in the process. The zeros are written first: a page that is
// read before it is written is copied on the write, which then interrupts
// every core the job runs on (measured: 190 ms against 57 at 3840x2160).
void HookCopy::WarmUp()
{
    PaddedLayout layout;
    if (!PaddedLayoutFor(AV_PIX_FMT_YUV420P, setup_.width, setup_.height, &layout))
        return;
    void *memory =
        mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    std::memset(memory, 0, layout.size);
    AVPicture planes;
    for (int i = 0; i < 4; i++) {
        planes.data[i] = layout.plane_bytes[i] ? static_cast<uint8_t *>(memory) + layout.offset[i]
                                               : nullptr;
        planes.linesize[i] = layout.linesize[i];
    }
    watch_.Enter(HookPhase::kProcess);
    hook_->Process(&planes, AV_PIX_FMT_YUV420P, setup_.width, setup_.height, 0);
    watch_.Enter(HookPhase::kOutside);
    munmap(memory, layout.size);
}

// The hook changes its frame in place: a frame that the decoder (or an
// earlier stage's queue) still holds, or whose rows lack the padding
// libswscale writes into, is copied here, on the copy's thread, so that the
// copies make their copies side by side.
bool HookCopy::MakeWritable(HookItem *item)
{
    AVFrame *frame = item->item.frame.get();
    if (av_frame_is_writable(frame) && HasPaddedRows(frame))
        return true;
    FramePtr copy = setup_.writable->Get(frame->format, frame->width, frame->height);
    if (!copy || av_frame_copy(copy.get(), frame) < 0 || av_frame_copy_props(copy.get(), frame) < 0)
        return false;
    item->item.frame = std::move(copy);
    return true;
}

void HookCopy::RunHook(HookItem *item)
{
    if (!MakeWritable(item)) {
        Error("out of memory");
        item->item = StreamItem::End(false);
        return;
    }
    AVFrame *frame = item->item.frame.get();
    FramePtr window;
    AVFrame *picture = frame;
    if (windowed_) {
        const WindowRect &r = item->window;
        window = windows_.Get(frame->format, r.width, r.height);
        if (!window) {
            Error("out of memory");
            item->item = StreamItem::End(false);
            return;
        }
        CopyWindowOut(*frame, r, window.get());
        picture = window.get();
    }
    AVPicture planes;
    for (int i = 0; i < 4; i++) {
        planes.data[i] = picture->data[i];
        planes.linesize[i] = picture->linesize[i];
    }
    watch_.Enter(HookPhase::kProcess);
    hook_->Process(&planes, picture->format, picture->width, picture->height, item->time_us);
    watch_.Enter(HookPhase::kOutside);
    if (window)
        CopyWindowBack(*window, item->window, frame);
}

std::unique_ptr<HookStage> HookStage::Load(const std::string &text, const HookOptions &options,
                                           int width, int height, std::string *error)
{
    std::unique_ptr<HookStage> stage(new HookStage);
    stage->load_start_ = std::chrono::steady_clock::now();
    if (!options.area.empty() || !options.keys.empty() || !options.track.empty() ||
        !options.tracker.empty() || options.pad >= 0) {
        stage->window_ = HookWindow::Make(options, error);
        if (!stage->window_ || !stage->window_->Fits(width, height, error))
            return nullptr;
        width = stage->window_->width();
        height = stage->window_->height();
    }
    if (!options.enable.empty()) {
        std::string why;
        stage->enable_ = Expression::Parse(options.enable, kEnableNames, &why);
        if (!stage->enable_) {
            *error = "invalid -hook_enable: " + why;
            return nullptr;
        }
    }
    stage->request_.words = SplitHookWords(text);
    stage->request_.width = width;
    stage->request_.height = height;
    stage->request_.setup.writable = &stage->writable_;
    stage->request_.setup.width = width;
    stage->request_.setup.height = height;
    if (!stage->StartCopies(options.threads, error))
        return nullptr;
    return stage;
}

// Launches n copies at once, as request_ says; the first copy of the stage
// says the hook's word warnings.
void HookStage::Launch(int n, std::vector<std::unique_ptr<HookCopy>> *launched)
{
    const CopyRequest &r = request_;
    const bool own_namespace = r.own_namespace;
    for (int i = 0; i < n; i++) {
        HookCopy::Loader load = [&r, own_namespace](std::string *e, bool *no_namespace) {
            return FrameHook::Load(r.words, r.width, r.height, own_namespace, e, no_namespace);
        };
        HookCopy::Setup setup = r.setup;
        setup.say_warnings = copies_.empty() && launched->empty();
        launched->push_back(
            HookCopy::Launch(load, r.words.empty() ? "" : r.words[0], windowed(), setup));
    }
}

// Waits for the launched copies and keeps those that start. Returns false
// with *error set when a copy fails for another reason than a lack of
// namespaces; *missing counts those, *why says the loader's reason.
bool HookStage::Collect(std::vector<std::unique_ptr<HookCopy>> *launched, int *missing,
                        std::string *why, std::string *error)
{
    bool ok = true;
    for (std::unique_ptr<HookCopy> &copy : *launched) {
        std::string e;
        bool no_namespace = false;
        if (copy->Started(&e, &no_namespace)) {
            copies_.push_back(std::move(copy));
        } else if (no_namespace) {
            (*missing)++;
            *why = e;
        } else if (ok) {
            *error = e;
            ok = false;
        }
    }
    launched->clear();
    return ok;
}

// The first copy, here: with -hook_threads N (threads) in a namespace of its
// own, or, where none can be made, as one hook is loaded, and then the only
// one; without, as one hook is loaded. Should the words be wrong, it alone
// says so. The other copies, N - 1, or by default as many more as help where
// the words say that copies give the same bytes, each in a namespace of its
// own, start while the job starts (LaunchOthers, FinishStarting): configured apart, and
// saying what the module says where they were asked for.
bool HookStage::StartCopies(int threads, std::string *error)
{
    asked_ = threads > 0;
    wanted_ = std::max(threads, 1);
    int missing = 0;
    std::string why;
    std::vector<std::unique_ptr<HookCopy>> first;
    request_.own_namespace = threads > 1;
    Launch(1, &first);
    if (!Collect(&first, &missing, &why, error))
        return false;
    if (copies_.empty()) {
        request_.own_namespace = false;
        Launch(1, &first);
        if (!Collect(&first, &missing, &why, error))
            return false;
        ReportNamespaces(AV_LOG_WARNING, "-hook_threads " + std::to_string(threads), 1,
                         request_.words[0], why);
        wanted_ = 1;
    }
    // How many by default: ChooseCopies, once every hook's first copy is there.
    by_default_ = !asked_ && copies_.front()->frame_only() && copies_.front()->runs_effects();
    if (!by_default_)
        g_namespaces += (threads > 1 ? 1 : 0) + wanted_ - 1;
    request_.own_namespace = true;
    request_.setup.apart = true;
    request_.setup.pass_on = asked_;
    return true;
}

// The namespaces that copies made by default may take, less those that
// -hook_threads asks for, are shared evenly between the hooks that take
// them, so that a chain of three effects at 3840x2160 runs as 4, 4 and 3
// copies rather than 5, 5 and 1.
void HookStage::ChooseCopies(int sharing)
{
    const int room = std::max(0, kDefaultNamespaces - g_namespaces.load());
    const int share = (room + sharing - 1) / std::max(sharing, 1); // the earlier round up
    wanted_ = std::min(DefaultCopies(request_.width, request_.height), 1 + share);
    g_namespaces += wanted_ - 1;
}

void HookStage::LaunchOthers() { Launch(wanted_ - 1, &starting_); }

// On the stage's thread: the copies that started while the job started
// join, those that are ready (all of them when wait is set: *joined says
// whether any did). Returns false after writing the message.
bool HookStage::JoinStarted(bool wait, bool *joined)
{
    *joined = false;
    std::vector<std::unique_ptr<HookCopy>> ready;
    for (auto it = starting_.begin(); it != starting_.end();) {
        if (wait || (*it)->Answered()) {
            ready.push_back(std::move(*it));
            it = starting_.erase(it);
        } else {
            ++it;
        }
    }
    if (ready.empty())
        return true;
    const size_t before = copies_.size();
    std::string why, error;
    if (!Collect(&ready, &missing_, &why, &error)) {
        Error("%s", error.c_str());
        return false;
    }
    if (!why.empty())
        missing_why_ = why;
    *joined = copies_.size() > before;
    if (starting_.empty())
        ReportStart();
    return true;
}

// Once every copy has started or failed to: what was missing, and how long
// the start took.
void HookStage::ReportStart()
{
    if (missing_ > 0) {
        // Asked for: a warning. By default: as the other things the host
        // chooses by itself, at the verbose level.
        const std::string wanted = asked_ ? "-hook_threads " + std::to_string(wanted_)
                                          : std::to_string(wanted_) + " copies";
        ReportNamespaces(asked_ ? AV_LOG_WARNING : AV_LOG_VERBOSE, wanted,
                         static_cast<int>(copies_.size()), request_.words[0], missing_why_);
    }
    // From the start of the stage's load to the last copy's Configure.
    std::chrono::steady_clock::time_point ready = load_start_;
    for (const std::unique_ptr<HookCopy> &copy : copies_)
        ready = std::max(ready, copy->ready_at());
    const std::chrono::duration<double, std::milli> took = ready - load_start_;
    Log(AV_LOG_VERBOSE, "frame hook '%s': %zu cop%s started in %.1f ms", request_.words[0].c_str(),
        copies_.size(), copies_.size() == 1 ? "y" : "ies", took.count());
}

// Before the first item. Where it does not matter which copy gets which
// frame (the words say that the output depends on the frame and the clock
// alone, as for all copies the host adds by itself), the stage starts with the copies that are ready and takes the others as
// they come (JoinStarted), so that their start hides behind the first
// frames. Else every copy joins first, so that each is handed every N-th
// frame from the first, the same frames in every run.
bool HookStage::FinishStarting()
{
    if (starting_.empty()) {
        ReportStart();
        return true;
    }
    bool joined;
    return copies_.front()->keeps_nothing() || JoinStarted(true, &joined);
}

HookStage::~HookStage()
{
    if (in_)
        in_->Close();
    if (thread_.joinable())
        thread_.join();
    copies_.clear(); // each copy's thread releases its hook
}

void HookStage::Start(HookQueue *in, HookQueue *out)
{
    in_ = in;
    out_ = out;
    thread_ = std::thread([this] { Run(); });
}

// Whether the hook sees this frame, and where. The timeline and every source
// of the window take the same t and n, from here.
bool HookStage::Wants(HookItem *item)
{
    const AVFrame &frame = *item->item.frame;
    const double t = static_cast<double>(item->time_us) / 1e6;
    // Before -hook_enable: a tracked window follows its object through the
    // frames the hook does not see too.
    if (window_)
        item->window = window_->At(frame, t, item->number);
    if (enable_) {
        const double on = enable_->Eval(
            {t, static_cast<double>(item->number), double(frame.width), double(frame.height)});
        if (!(std::fabs(on) >= 0.5)) // as ffmpeg's timeline: also off for NaN
            return false;
    }
    return true;
}

// The copy that the next frame goes to. Where it does not matter which copy
// is given which frame, the one with the fewest frames left to do, the first
// of them from the next in turn: a copy that falls behind (its core shared
// with the decoder or another stage) is then handed no more while the others
// wait. Else each in turn, so that every run hands each copy the same frames.
size_t HookStage::NextCopy()
{
    given_.resize(copies_.size()); // copies that joined late start at 0
    size_t chosen = next_ % copies_.size();
    if (copies_.front()->keeps_nothing()) {
        int64_t fewest = INT64_MAX;
        for (size_t i = 0; i < copies_.size(); i++) {
            const size_t c = (next_ + i) % copies_.size();
            const int64_t left = given_[c] - copies_[c]->finished();
            if (left < fewest) {
                fewest = left;
                chosen = c;
            }
        }
    }
    given_[chosen]++;
    next_ = (chosen + 1) % copies_.size();
    return chosen;
}

void HookStage::Run()
{
    pthread_setname_np(pthread_self(), "hook-stage");
    if (!FinishStarting()) {
        HookItem failed;
        failed.item = StreamItem::End(false);
        out_->Push(std::move(failed));
        in_->Close();
        return;
    }
    passer_ = std::thread([this] { PassOn(); });
    size_t limit = 0; // from the first frame's size; until then one item at a time
    bool last = false, passed = true;
    while (!last && passed) {
        std::optional<HookItem> item = in_->Pop();
        if (!item)
            break;
        bool joined = false;
        if (item->item.kind == StreamItem::kFrame && !starting_.empty() &&
            !JoinStarted(false, &joined))
            item->item = StreamItem::End(false); // in place of the frame, after those before
        const StreamItem::Kind kind = item->item.kind;
        last = kind == StreamItem::kEnd || kind == StreamItem::kError;
        if (kind == StreamItem::kFrame && (limit == 0 || joined)) {
            limit = InFlight(copies_.size(), FrameBytes(*item->item.frame));
            order_.SetCapacity(limit);
        }
        Pending p;
        if (kind == StreamItem::kFrame && Wants(&*item)) {
            item->run = true;
            p.copy = copies_[NextCopy()].get();
            p.copy->input().Push(std::move(*item));
        } else {
            p.item = std::move(*item);
        }
        if (last) {
            // Each copy releases its hook once it has handed on its last
            // frame, while the others finish theirs.
            for (auto &copy : copies_) {
                HookItem end;
                end.last = true;
                copy->input().Push(std::move(end));
            }
        }
        passed = order_.Push(std::move(p)); // false: the chain stops here
    }
    if (!last || !passed) // what is in flight is dropped
        order_.Close();
    passer_.join();
    if (window_)
        window_->Finish();
    bool joined;
    if (!starting_.empty())
        JoinStarted(true, &joined); // to release them, and say how the start went
    // Whoever feeds this stage stops, and so do the copies. What was passed
    // on stays queued for the next stage, which stops at the end it was given
    // or has stopped already.
    in_->Close();
    for (auto &copy : copies_) {
        copy->input().Close();
        copy->output().Close();
    }
}

// On a thread of its own: every item in order, each as soon as it is done,
// so that the next stage and the output work on a frame while the copies
// work on those after it. Up to the end, or until the chain stops here.
void HookStage::PassOn()
{
    pthread_setname_np(pthread_self(), "hook-pass");
    for (;;) {
        std::optional<Pending> p = order_.Pop();
        if (!p)
            break;
        if (p->copy) {
            std::optional<HookItem> done = p->copy->output().Pop();
            if (!done)
                break;
            p->item = std::move(*done);
        }
        const StreamItem::Kind kind = p->item.item.kind;
        if (!out_->Push(std::move(p->item)) || kind == StreamItem::kError)
            break;
        if (kind == StreamItem::kEnd)
            return;
    }
    // The stage's thread may be waiting for its input or for room here.
    in_->Close();
    order_.Close();
}
