// The benchmark's pipeline (pipeline.ls) in C++ and OpenCV, as
// pipeline.py does it: every frame of the movie file, four colours tracked
// as the nearest mean of a sliding 4 x 4 block, the change from the frame
// before counted, the blobs of each colour found, the frame copied to a
// stage with a cross at every blob's centre.
//   kelvora-pipeline-peer MOVIE [THREADS]   (THREADS 1: OpenCV on one thread)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const cv::Scalar kColours[] = {{40, 40, 220}, {70, 200, 40}, {220, 70, 50}, {50, 215, 235}};  // BGR
constexpr double kNear = 85 * 85, kChanged = 11 * 11;

// The squared colour distance of each pixel pair, one float channel.
void SquaredDistance(const cv::Mat& a, const cv::Mat& b, cv::Mat& d, cv::Mat& squares, cv::Mat& out) {
  cv::absdiff(a, b, d);
  cv::multiply(d, d, squares, 1, CV_32F);
  cv::transform(squares, out, cv::Matx13f(1, 1, 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kelvora-pipeline-peer MOVIE [THREADS]\n");
    return 2;
  }
  if (argc > 2 && std::strcmp(argv[2], "1") == 0) cv::setNumThreads(1);
  cv::VideoCapture video(argv[1]);
  cv::Mat frame, previous, means, d, squares, distance, mask, labels, stats, centroids;
  cv::Mat stage(480, 640, CV_8UC3);
  std::vector<cv::Mat> solid;
  for (const cv::Scalar& c : kColours) solid.emplace_back(480, 640, CV_8UC3, c);
  int frames = 0;
  const auto start = std::chrono::steady_clock::now();
  while (video.read(frame)) {
    ++frames;
    cv::blur(frame, means, cv::Size(4, 4));
    for (const cv::Mat& colour : solid) {
      SquaredDistance(means, colour, d, squares, distance);
      double least;
      cv::Point at;
      cv::minMaxLoc(distance, &least, nullptr, &at, nullptr);
    }
    if (!previous.empty()) {
      SquaredDistance(frame, previous, d, squares, distance);
      cv::compare(distance, kChanged, mask, cv::CMP_GE);
      (void)cv::countNonZero(mask);
    }
    frame.copyTo(previous);
    std::vector<cv::Point> centres;
    for (const cv::Mat& colour : solid) {
      SquaredDistance(frame, colour, d, squares, distance);
      cv::compare(distance, kNear, mask, cv::CMP_LT);
      const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
      for (int i = 1; i < count; ++i)
        centres.emplace_back(int(centroids.at<double>(i, 0)), int(centroids.at<double>(i, 1)));
    }
    frame.copyTo(stage);
    for (const cv::Point& c : centres) cv::drawMarker(stage, c, cv::Scalar(255, 255, 255), cv::MARKER_CROSS, 11);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("kelvora-pipeline-peer: %d frames in %.2f s, %.1f frames per second\n", frames, seconds, frames / seconds);
  return 0;
}
