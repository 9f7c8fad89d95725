// The files a job reads and writes, known by device and inode, so that an
// output that would overwrite what the input reads is found before it is
// opened: also where the two are named differently, reached through a
// descriptor (-, pipe:N, a shell's redirection), or one file among several
// (a numbered picture sequence, a concat: list).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct FileIdentity {
    std::string name; // the file's name, or what reaches it ("standard input")
    dev_t dev = 0;
    ino_t ino = 0;
    bool regular = false; // a regular file or a block device: one that is replaced
};

// The files that the input named name (format: -f before -i, or empty)
// reads and that exist: a local file, the descriptor of - or pipe:N, every
// file of a concat: list, every picture of a numbered sequence (as the
// picture demuxer finds them: from the first of numbers 0 to 4 on, to the
// first that is missing).
std::vector<FileIdentity> FilesRead(const std::string &name, const std::string &format);

// The existing files that the output named name (in format) writes first:
// the descriptor of - or pipe:N, a local file, or the first pictures of a
// numbered sequence (count of them).
std::vector<FileIdentity> FilesWritten(const std::string &name, bool picture_sequence, int count);
