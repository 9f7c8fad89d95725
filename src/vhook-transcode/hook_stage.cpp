#include "hook_stage.h"

#include <atomic>
#include <cmath>
#include <deque>

extern "C" {
#include <libavutil/log.h>
}

#include "messages.h"

namespace {

// Items each copy's queues hold; with at most twice as many items in flight
// as there are copies, a copy never holds more than three.
constexpr size_t kCopyQueueLength = 3;

// The variables of -hook_enable: those of ffmpeg's timeline.
const std::vector<const char *> kEnableNames = {"t", "n", "w", "h"};

// Said once in a run, for however many hooks ask for copies.
std::atomic<bool> g_namespace_reported{false};

void ReportNamespaces(int wanted, int made, const std::string &path, const std::string &why)
{
    if (g_namespace_reported.exchange(true))
        return;
    Log(AV_LOG_WARNING, "-hook_threads %d: %s; '%s' runs as %d cop%s", wanted, why.c_str(),
        path.c_str(), made, made == 1 ? "y" : "ies");
}

} // namespace

HookCopy::HookCopy(std::unique_ptr<FrameHook> hook, bool windowed)
    : hook_(std::move(hook)),
      watch_(hook_->path(), [this](const std::string &message) { Died(message); }),
      windowed_(windowed), input_(kCopyQueueLength), output_(kCopyQueueLength)
{
}

std::unique_ptr<HookCopy> HookCopy::Start(std::unique_ptr<FrameHook> hook, bool windowed,
                                          std::string *error)
{
    std::unique_ptr<HookCopy> copy(new HookCopy(std::move(hook), windowed));
    std::future<std::string> result = copy->configured_.get_future();
    copy->thread_ = std::thread([c = copy.get()] { c->Run(); });
    *error = result.get();
    if (!error->empty())
        return nullptr; // the thread has ended; the destructor joins it
    return copy;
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

bool HookCopy::Answer(const std::string &error)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (answered_)
        return false;
    answered_ = true;
    configured_.set_value(error);
    return true;
}

void HookCopy::Died(const std::string &message)
{
    if (!Answer(message)) // else Start hands it on: the hook died releasing a failed Configure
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

void HookCopy::Run()
{
    watch_.Attach();
    std::string error;
    watch_.Enter(HookPhase::kConfigure);
    const bool configured = hook_->Configure(&error);
    watch_.Enter(HookPhase::kOutside);
    if (!configured) {
        Release(); // what Configure made
        watch_.Detach();
        Answer(error);
        SetState(State::kEnded);
        return;
    }
    Answer("");
    for (;;) {
        std::optional<HookItem> item = input_.Pop();
        if (!item)
            break;
        if (item->run)
            RunHook(&*item);
        if (!output_.Push(std::move(*item)))
            break;
    }
    Release();
    watch_.Detach();
    SetState(State::kEnded);
}

void HookCopy::RunHook(HookItem *item)
{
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

    // With -hook_threads, every copy in a namespace of its own; where none
    // can be made, one copy as without it.
    const std::vector<std::string> words = SplitHookWords(text);
    const int wanted = options.threads;
    for (int i = 0; i < wanted; i++) {
        bool no_namespace = false, last = false;
        std::unique_ptr<FrameHook> hook =
            FrameHook::Load(words, width, height, wanted > 1, error, &no_namespace);
        if (!hook && no_namespace && i > 0) {
            ReportNamespaces(wanted, i, words[0], *error);
            break;
        }
        if (!hook && no_namespace) {
            const std::string why = *error;
            hook = FrameHook::Load(words, width, height, false, error, &no_namespace);
            if (hook)
                ReportNamespaces(wanted, 1, words[0], why);
            last = true;
        }
        if (!hook)
            return nullptr;
        if (i == 0)
            for (const std::string &warning : hook->warnings())
                Log(AV_LOG_WARNING, "%s", warning.c_str());
        std::unique_ptr<HookCopy> copy = HookCopy::Start(std::move(hook), stage->windowed(), error);
        if (!copy)
            return nullptr;
        stage->copies_.push_back(std::move(copy));
        if (last)
            break;
    }
    return stage;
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

void HookStage::Run()
{
    // Every item in order: one a copy works on (its index), or one ready.
    struct Pending {
        int copy = -1;
        HookItem item;
    };
    std::deque<Pending> pending;
    const size_t limit = 2 * copies_.size();
    size_t next = 0;

    // Passes the oldest item on; false when the chain stops here.
    auto pass_oldest = [&]() {
        Pending p = std::move(pending.front());
        pending.pop_front();
        if (p.copy >= 0) {
            std::optional<HookItem> done = copies_[p.copy]->output().Pop();
            if (!done)
                return false;
            p.item = std::move(*done);
        }
        const bool failed = p.item.item.kind == StreamItem::kError;
        return out_->Push(std::move(p.item)) && !failed;
    };

    for (bool running = true; running;) {
        std::optional<HookItem> item = in_->Pop();
        if (!item)
            break;
        const StreamItem::Kind kind = item->item.kind;
        const bool last = kind == StreamItem::kEnd || kind == StreamItem::kError;
        if (kind == StreamItem::kFrame && Wants(&*item)) {
            item->run = true;
            copies_[next]->input().Push(std::move(*item));
            pending.push_back({static_cast<int>(next), HookItem()});
            next = (next + 1) % copies_.size();
        } else {
            pending.push_back({-1, std::move(*item)});
        }
        while (running && !pending.empty() && (last || pending.size() > limit))
            running = pass_oldest();
        running = running && !last;
    }
    if (window_)
        window_->Finish();
    // Whoever feeds this stage stops, and so do the copies. What was passed
    // on stays queued for the next stage, which stops at the end it was given
    // or has stopped already.
    in_->Close();
    for (auto &copy : copies_) {
        copy->input().Close();
        copy->output().Close();
    }
}
