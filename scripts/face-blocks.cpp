// How large a mosaic block must be to hide a face, measured on real
// photographs: scikit-image's data (Debian's python3-skimage), its 100 faces
// of the LFW subset (lfw_subset.npy, 25x25 crops, here scaled to 150 pixels
// on a gray canvas) and the faces of astronaut.png and camera.png. For each
// block, as a fraction of the face's width, it prints how many faces OpenCV's
// LBP frontal-face detector (the cascade shipped in the same package) still
// finds, and how often the mosaic, brought back to 25x25, correlates best
// with its own unchanged face among the 100 (an observer who holds the very
// photograph). The mosaic is the module's: blocks from the window's corner,
// each the colour of its middle pixel.
//
//   g++ -O2 -std=c++17 scripts/face-blocks.cpp -o face-blocks $(pkg-config --cflags --libs opencv4)
//   ./face-blocks SKIMAGE_DATA_DIR
//
// (libopencv-dev; SKIMAGE_DATA_DIR is skimage/data of the unpacked package.)
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <vector>
#include <string>

static void Mosaic(cv::Mat &g, cv::Rect r, int b)
{
    for (int y0 = r.y; y0 < r.y + r.height; y0 += b) {
        int y1 = std::min(y0 + b, r.y + r.height);
        for (int x0 = r.x; x0 < r.x + r.width; x0 += b) {
            int x1 = std::min(x0 + b, r.x + r.width);
            cv::Vec3b s = g.at<cv::Vec3b>((y0 + y1) / 2, (x0 + x1) / 2);
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    g.at<cv::Vec3b>(y, x) = s;
        }
    }
}

static std::vector<cv::Mat> LoadLfw(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(f)), {});
    int hlen = (unsigned char)all[8] | ((unsigned char)all[9] << 8);
    const double *d = reinterpret_cast<const double *>(all.data() + 10 + hlen);
    std::vector<cv::Mat> faces;
    for (int i = 0; i < 100; i++) {
        cv::Mat m(25, 25, CV_8UC1);
        for (int p = 0; p < 625; p++)
            m.data[p] = (uint8_t)std::lround(std::min(1.0, std::max(0.0, d[i * 625 + p])) * 255);
        faces.push_back(m);
    }
    return faces;
}

static double Ncc(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat fa, fb;
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    cv::Scalar ma, sa, mb, sb;
    cv::meanStdDev(fa, ma, sa);
    cv::meanStdDev(fb, mb, sb);
    return cv::mean((fa - ma[0]).mul(fb - mb[0]))[0] / (sa[0] * sb[0] + 1e-9);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: face-blocks SKIMAGE_DATA_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The package's copy of the cascade misspells one element name, which
    // OpenCV then does not load; it is read with the name put right.
    std::ifstream xml(dir + "/lbpcascade_frontalface_opencv.xml");
    std::string text((std::istreambuf_iterator<char>(xml)), {});
    for (size_t p; (p = text.find("featuhreParams")) != std::string::npos;)
        text.replace(p, 14, "featureParams");
    cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::CascadeClassifier det;
    if (!det.read(fs.getFirstTopLevelNode())) {
        std::fprintf(stderr, "face-blocks: cannot read the cascade in %s\n", dir.c_str());
        return 1;
    }
    const double fractions[] = {0,        1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12,
                                1.0 / 10, 1.0 / 8,  1.0 / 6,  1.0 / 4};
    const int kScale = 6; // LFW crops of 25 pixels to 150
    std::vector<cv::Mat> lfw = LoadLfw(dir + "/lfw_subset.npy");
    // The canvas: each face on mid gray with a margin of half its width.
    auto Canvas = [&](const cv::Mat &face, int block, cv::Rect *box) {
        cv::Mat big, c3;
        cv::resize(face, big, cv::Size(), kScale, kScale, cv::INTER_CUBIC);
        cv::cvtColor(big, c3, cv::COLOR_GRAY2BGR);
        cv::Mat canvas(big.rows * 2, big.cols * 2, CV_8UC3, cv::Scalar(128, 128, 128));
        *box = cv::Rect(big.cols / 2, big.rows / 2, big.cols, big.rows);
        c3.copyTo(canvas(*box));
        if (block > 1)
            Mosaic(canvas, *box, block);
        return canvas;
    };
    // Which faces the detector finds unchanged.
    std::vector<int> found;
    for (int i = 0; i < 100; i++) {
        cv::Rect box;
        cv::Mat c = Canvas(lfw[i], 1, &box), g;
        cv::cvtColor(c, g, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> hits;
        det.detectMultiScale(g, hits, 1.05, 3, 0, cv::Size(40, 40));
        bool hit = false;
        for (auto &h : hits)
            hit |= (h & box).area() > 0.5 * h.area();
        if (hit)
            found.push_back(i);
    }
    std::printf("LFW subset: %zu of 100 faces found by the detector unchanged (face %d px wide)\n",
                found.size(), 25 * kScale);
    std::printf("%-8s %-6s %-10s %-10s %-10s\n", "block", "px", "detected", "rank-1 id", "rank<=5");
    for (double f : fractions) {
        const int face_w = 25 * kScale;
        const int block = f == 0 ? 1 : std::max(1, (int)std::lround(face_w * f));
        int detected = 0, rank1 = 0, rank5 = 0;
        for (int i = 0; i < 100; i++) {
            cv::Rect box;
            cv::Mat c = Canvas(lfw[i], block, &box), g;
            cv::cvtColor(c, g, cv::COLOR_BGR2GRAY);
            if (std::find(found.begin(), found.end(), i) != found.end()) {
                std::vector<cv::Rect> hits;
                det.detectMultiScale(g, hits, 1.05, 3, 0, cv::Size(40, 40));
                bool hit = false;
                for (auto &h : hits)
                    hit |= (h & box).area() > 0.5 * h.area();
                detected += hit;
            }
            // Identification: the mosaic, brought back to 25x25, against all
            // 100 unchanged faces by normalised correlation.
            cv::Mat probe;
            cv::resize(g(box), probe, cv::Size(25, 25), 0, 0, cv::INTER_AREA);
            double own = Ncc(probe, lfw[i]);
            int better = 0;
            for (int j = 0; j < 100; j++)
                if (j != i && Ncc(probe, lfw[j]) >= own)
                    better++;
            rank1 += better == 0;
            rank5 += better < 5;
        }
        char name[16];
        if (f == 0)
            std::snprintf(name, sizeof name, "none");
        else
            std::snprintf(name, sizeof name, "1/%d", (int)std::lround(1 / f));
        std::printf("%-8s %-6d %3d/%-6zu %3d%%       %3d%%\n", name, block, detected, found.size(),
                    rank1, rank5);
    }
    // Photographs: the face the detector finds unchanged, mosaicked over its
    // box (a margin of a tenth around it) at each fraction.
    for (const char *photo : {"astronaut.png", "camera.png"}) {
        const std::string path = dir + "/" + photo;
        cv::Mat img = cv::imread(path, cv::IMREAD_COLOR), g;
        cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> hits;
        det.detectMultiScale(g, hits, 1.05, 3, 0, cv::Size(30, 30));
        if (hits.empty()) {
            std::printf("%s: no face found\n", path.c_str());
            continue;
        }
        cv::Rect face =
            *std::max_element(hits.begin(), hits.end(), [](const cv::Rect &p, const cv::Rect &q) {
                return p.area() < q.area();
            });
        std::printf("%s: face %dx%d at %d,%d\n", path.c_str(), face.width, face.height, face.x,
                    face.y);
        cv::Rect win(face.x - face.width / 10, face.y - face.height / 10, face.width * 6 / 5,
                     face.height * 6 / 5);
        win &= cv::Rect(0, 0, img.cols, img.rows);
        for (double f : fractions) {
            if (f == 0)
                continue;
            const int block = std::max(1, (int)std::lround(face.width * f));
            cv::Mat m = img.clone(), mg;
            Mosaic(m, win, block);
            cv::cvtColor(m, mg, cv::COLOR_BGR2GRAY);
            std::vector<cv::Rect> h2;
            det.detectMultiScale(mg, h2, 1.05, 3, 0, cv::Size(30, 30));
            bool hit = false;
            for (auto &h : h2)
                hit |= (h & face).area() > 0.3 * face.area();
            std::printf("  1/%-3d block %3d: %s\n", (int)std::lround(1 / f), block,
                        hit ? "detected" : "not detected");
        }
    }
    return 0;
}
