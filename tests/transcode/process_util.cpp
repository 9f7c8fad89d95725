/*
 * Starts child processes for tests, gathers their exit status and output, and builds on that to
 * run ffmpeg and ffprobe. A run passes from RunProgram to a Child, whose output goes to files in a
 * TempDir; Wait reaps the process and reads those files back into a RunResult. The directory must
 * therefore outlive the run. EndsWithin may come before Wait, which is still needed afterwards to
 * collect the process.
 */
#include "process_util.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

TempDir::TempDir()
{
    // An empty TMPDIR counts as unset.
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/transcode-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the path is stored only after the call.
    if (!mkdtemp(&tmpl[0]))
        ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
}

TempDir::~TempDir()
{
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

namespace {

// The test's environment with the variables of overrides set to theirs.
std::vector<std::string> Environment(const std::vector<std::string> &overrides)
{
    // Names are compared whole: an override "A=1" drops an inherited "A=2" but keeps "AB=3".
    const auto name = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env = overrides;
    for (char **e = environ; *e; e++) {
        bool overridden = false;
        for (const std::string &o : overrides)
            overridden = overridden || name(o) == name(*e);
        if (!overridden)
            env.push_back(*e);
    }
    return env;
}

// The pointers borrow from words, which must outlive them unchanged; the closing null ends the
// list as exec-style calls require.
std::vector<char *> Pointers(const std::vector<std::string> &words)
{
    std::vector<char *> p;
    for (const std::string &w : words)
        p.push_back(const_cast<char *>(w.c_str()));
    p.push_back(nullptr);
    return p;
}

} // namespace

Child::Child(const std::vector<std::string> &argv, const std::string &out_path,
             const std::string &err_path, const std::vector<std::string> &env)
    : out_path_(out_path), err_path_(err_path)
{
    std::vector<char *> args = Pointers(argv);
    // A named variable keeps the strings alive while envp points into them.
    const std::vector<std::string> env_words = Environment(env);
    std::vector<char *> envp = Pointers(env_words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        // A negative pid marks that nothing is running, so Wait returns the default result and
        // EndsWithin sends no signal.
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

RunResult Child::Wait()
{
    RunResult r;
    if (pid_ < 0)
        return r;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
    }
    // The pid may be reused once reaped; clearing it keeps a later EndsWithin from killing an
    // unrelated process.
    pid_ = -1;
    if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    // The files are read only after the child has ended, so its own writes are complete.
    r.out = ReadFile(out_path_);
    r.err = ReadFile(err_path_);
    return r;
}

// Polls every 10 ms, so 2 seconds allows up to 200 checks. A child that was never started or is
// already reaped gives false.
bool Child::EndsWithin(int seconds)
{
    for (int waited_ms = 0; pid_ >= 0 && waited_ms < seconds * 1000; waited_ms += 10) {
        siginfo_t info = {};
        // WNOWAIT leaves the ended child waitable, so Wait can still get its status. With WNOHANG
        // the call also succeeds while the child runs, hence the check of si_pid against the
        // zeroed info.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_)
            return true;
        usleep(10000);
    }
    if (pid_ >= 0)
        kill(pid_, SIGKILL);
    return false;
}

// Each run in the same dir truncates the same two files, so runs there must not overlap; earlier
// results hold their own strings.
RunResult RunProgram(const std::vector<std::string> &argv, const TempDir &dir,
                     const std::vector<std::string> &env)
{
    Child child(argv, dir / ".stdout", dir / ".stderr", env);
    return child.Wait();
}

void Ffmpeg(const std::vector<std::string> &args, const TempDir &dir)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = RunProgram(argv, dir);
    // ASSERT_EQ leaves only this function; the caller carries on after a failure.
    ASSERT_EQ(r.status, 0) << "ffmpeg failed:\n" << r.err;
}

// A failed copy is an answer here, not a test failure, so this bypasses Ffmpeg.
bool FfmpegCopies(const std::string &file, const std::string &map, const std::string &extension,
                  const TempDir &dir)
{
    const RunResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-map",
                                    map, "-c", "copy", dir / ("ffmpeg-copy." + extension)},
                                   dir);
    return r.status == 0;
}

std::string Ffprobe(const std::vector<std::string> &args, const TempDir &dir)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = RunProgram(argv, dir);
    // ASSERT_EQ would not compile in a function that returns a value.
    EXPECT_EQ(r.status, 0) << "ffprobe failed:\n" << r.err;
    return r.out;
}

std::vector<uint8_t> DecodeRaw(const std::string &file, const std::string &pix_fmt,
                               const TempDir &dir)
{
    const std::string raw = dir / ".decoded.raw";
    Ffmpeg({"-i", file, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", pix_fmt, raw}, dir);
    const std::string bytes = ReadFile(raw);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// For "5x4" the source is made 6x4 and cropped to 5:4 from the top left corner; exact=1 stops crop
// from rounding the odd width for subsampled formats. The trim ends a source that otherwise has no
// end.
std::vector<std::string> Pattern(const std::string &size, int frames, const std::string &format)
{
    int w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2)
        ADD_FAILURE() << "bad size " << size;
    // The generator rounds odd sizes down; it makes an even size and crops.
    std::string graph = "testsrc2=size=" + std::to_string(w + (w & 1)) + "x" +
                        std::to_string(h + (h & 1)) +
                        ":rate=25,trim=end_frame=" + std::to_string(frames) +
                        ",crop=" + std::to_string(w) + ":" + std::to_string(h) + ":0:0:exact=1";
    if (!format.empty())
        graph += ",format=" + format;
    return {"-f", "lavfi", "-i", graph};
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool FileExists(const std::string &path)
{
    struct stat st;
    // lstat doesn't follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}
