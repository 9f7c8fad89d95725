// Running the built programs and the ffmpeg command line from the tests.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct RunResult {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, or 0
    std::string out; // standard output
    std::string err; // standard error
};

// A fresh directory, removed with its files at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A child process started with its standard output and error going to files,
// with the test's environment where env ("NAME=value" words) sets no other
// value.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::string &out_path,
          const std::string &err_path, const std::vector<std::string> &env = {});
    pid_t pid() const { return pid_; }
    RunResult Wait();
    // Whether it ends within seconds (Wait then reaps it); else it is killed.
    bool EndsWithin(int seconds);

private:
    pid_t pid_ = -1;
    std::string out_path_, err_path_;
};

// The words of a followed by those of b.
inline std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs argv to its end with standard input from /dev/null, its output kept in
// dir, with env as for Child.
RunResult RunProgram(const std::vector<std::string> &argv, const TempDir &dir,
                     const std::vector<std::string> &env = {});

// Runs ffmpeg or ffprobe quietly; fails the test on a non-zero status.
void Ffmpeg(const std::vector<std::string> &args, const TempDir &dir);
std::string Ffprobe(const std::vector<std::string> &args, const TempDir &dir);

// Whether the installed ffmpeg copies the streams of file that map selects
// into a file of the format that extension names (-c copy), as a host of the
// same FFmpeg version should: muxers take more codecs from version to version.
bool FfmpegCopies(const std::string &file, const std::string &map, const std::string &extension,
                  const TempDir &dir);

// The video of file decoded into raw frames of pix_fmt.
std::vector<uint8_t> DecodeRaw(const std::string &file, const std::string &pix_fmt,
                               const TempDir &dir);

// Input words of a lavfi test pattern of the given size (odd sizes too),
// frame count at 25 fps and, where given, pixel format.
std::vector<std::string> Pattern(const std::string &size, int frames,
                                 const std::string &format = "");

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);
bool FileExists(const std::string &path);
std::vector<std::string> Lines(const std::string &text);
