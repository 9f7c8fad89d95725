/*
 * Lists the existing files that an input name would read or an output name would write, each with
 * its device and inode, so that two spellings or links of one file give the same pair. A name is
 * tried as a descriptor first, then (for inputs) as a concat: list, then as a local path or
 * numbered picture pattern. Whatever cannot be examined is left out without an error, so an empty
 * list means that nothing was found.
 */
#include "file_identity.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Pictures of a sequence looked at, at most: the demuxer takes more, but
// an output that reaches further is still found by the first of them.
constexpr int kMaxPictures = 100000;

// The picture demuxer's search for the first picture of a sequence.
constexpr int kFirstPictureRange = 5;

bool Identify(const struct stat &st, const std::string &name, FileIdentity *id)
{
    id->name = name;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    // Block devices count as regular too; pipes, terminals and other character devices do not.
    id->regular = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    return true;
}

bool OfPath(const std::string &path, FileIdentity *id)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && Identify(st, path, id);
}

bool OfDescriptor(int fd, const std::string &name, FileIdentity *id)
{
    struct stat st;
    return fstat(fd, &st) == 0 && Identify(st, name, id);
}

// The descriptor that - (default_fd) or pipe:N names, or -1.
int Descriptor(const std::string &name, int default_fd)
{
    if (name == "-" || name == "pipe:")
        return default_fd;
    if (name.compare(0, 5, "pipe:") != 0)
        return -1;
    char *end = nullptr;
    const long fd = std::strtol(name.c_str() + 5, &end, 10);
    // The whole rest must be a number that fits an int: pipe:3 gives 3, while pipe:3x and pipe:-1
    // give -1.
    return end != name.c_str() + 5 && *end == '\0' && fd >= 0 && fd <= INT_MAX
               ? static_cast<int>(fd)
               : -1;
}

std::string DescriptorName(int fd)
{
    switch (fd) {
    case 0:
        return "standard input";
    case 1:
        return "standard output";
    default:
        return "descriptor " + std::to_string(fd);
    }
}

// The local path of url, or empty for another protocol.
std::string LocalPath(const std::string &url)
{
    const char *proto = avio_find_protocol_name(url.c_str());
    if (!proto || std::strcmp(proto, "file") != 0)
        return "";
    return url.compare(0, 5, "file:") == 0 ? url.substr(5) : url;
}

std::string Picture(const std::string &pattern, int n)
{
    char name[4096];
    // With img%03d.png and 7 this gives img007.png. The empty name returned on failure makes stat
    // fail, so callers see it as a missing file.
    if (av_get_frame_filename(name, sizeof name, pattern.c_str(), n) < 0)
        return "";
    return name;
}

void AddPictures(const std::string &pattern, int first, int count, std::vector<FileIdentity> *files)
{
    // kMaxPictures bounds the picture's number as well as the count: from first = 3 the last one
    // tried is 99999.
    for (int n = first; n < first + count && n < kMaxPictures; n++) {
        FileIdentity id;
        // The first gap ends the sequence: with pictures 1, 2 and 4, only 1 and 2 are added.
        if (!OfPath(Picture(pattern, n), &id))
            return;
        files->push_back(id);
    }
}

} // namespace

std::vector<FileIdentity> FilesRead(const std::string &name, const std::string &format)
{
    std::vector<FileIdentity> files;
    FileIdentity id;
    const int fd = Descriptor(name, 0);
    if (fd >= 0) {
        if (OfDescriptor(fd, DescriptorName(fd), &id))
            files.push_back(id);
        return files;
    }
    if (name.compare(0, 7, "concat:") == 0) {
        // For concat:a|b the parts start at 7 and 9; the last one ends at the name's end, which
        // moves start past it and stops the loop.
        for (size_t start = 7; start <= name.size();) {
            size_t bar = name.find('|', start);
            if (bar == std::string::npos)
                bar = name.size();
            if (OfPath(name.substr(start, bar - start), &id))
                files.push_back(id);
            start = bar + 1;
        }
        return files;
    }
    const std::string path = LocalPath(name);
    if (path.empty())
        return files;
    // The literal name is looked up even if it is also a pattern, since a file may really be
    // called that.
    if (OfPath(path, &id))
        files.push_back(id);
    if ((format.empty() || format == "image2") && av_filename_number_test(path.c_str())) {
        // Tries the numbers 0 to 4 and reads on from the first that exists.
        for (int first = 0; first < kFirstPictureRange; first++) {
            if (OfPath(Picture(path, first), &id)) {
                AddPictures(path, first, kMaxPictures, &files);
                break;
            }
        }
    }
    return files;
}

std::vector<FileIdentity> FilesWritten(const std::string &name, bool picture_sequence, int count)
{
    std::vector<FileIdentity> files;
    FileIdentity id;
    const int fd = Descriptor(name, 1);
    if (fd >= 0) {
        if (OfDescriptor(fd, DescriptorName(fd), &id))
            files.push_back(id);
        return files;
    }
    const std::string path = LocalPath(name);
    if (path.empty())
        return files;
    if (picture_sequence && av_filename_number_test(path.c_str())) {
        // The muxer numbers its pictures from 1.
        for (int n = 1; n <= count && n < kMaxPictures; n++)
            if (OfPath(Picture(path, n), &id))
                files.push_back(id);
        return files;
    }
    if (OfPath(path, &id))
        files.push_back(id);
    return files;
}
