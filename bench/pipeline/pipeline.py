#!/usr/bin/env python3
"""The benchmark's pipeline (pipeline.ls) in Python and OpenCV.

Every frame of the movie file: four colours tracked as the nearest mean of
a sliding 4 x 4 block (cv2.blur, one distance per colour, minMaxLoc), the
pixels changed from the frame before counted (squared distance above
(10 + 1)^2), the blobs of each colour found (pixels nearer than 85,
connected components), the frame copied to a stage with a cross at every
blob's centre.
    pipeline.py MOVIE [THREADS]   (THREADS 1: OpenCV on one thread)
"""
import sys
import time

import cv2
import numpy as np

COLOURS = [(40, 40, 220), (70, 200, 40), (220, 70, 50), (50, 215, 235)]  # BGR of the movie's four colours
NEAR = 85 * 85  # similarity 80
CHANGED = 11 * 11  # a change amount of 10
ONES = np.ones((1, 3), np.float32)


def squared_distance(a, b):
    """The squared colour distance of each pixel pair, one float channel."""
    d = cv2.absdiff(a, b)
    return cv2.transform(cv2.multiply(d, d, dtype=cv2.CV_32F), ONES)


def main():
    if len(sys.argv) > 2 and sys.argv[2] == "1":
        cv2.setNumThreads(1)
    video = cv2.VideoCapture(sys.argv[1])
    stage = np.zeros((480, 640, 3), np.uint8)
    solid = [np.full((480, 640, 3), c, np.uint8) for c in COLOURS]
    previous = None
    frames = 0
    start = time.monotonic()
    while True:
        ok, frame = video.read()
        if not ok:
            break
        frames += 1
        means = cv2.blur(frame, (4, 4))
        for colour in solid:
            cv2.minMaxLoc(squared_distance(means, colour))
        if previous is not None:
            cv2.countNonZero(cv2.compare(squared_distance(frame, previous), CHANGED, cv2.CMP_GE))
        previous = frame
        centres = []
        for colour in solid:
            mask = cv2.compare(squared_distance(frame, colour), NEAR, cv2.CMP_LT)
            count, _, _, centroids = cv2.connectedComponentsWithStats(mask, connectivity=8)
            centres.extend(centroids[1:count])
        np.copyto(stage, frame)
        for x, y in centres:
            cv2.drawMarker(stage, (int(x), int(y)), (255, 255, 255), cv2.MARKER_CROSS, 11)
    seconds = time.monotonic() - start
    print(f"pipeline.py: {frames} frames in {seconds:.2f} s, {frames / seconds:.1f} frames per second")


if __name__ == "__main__":
    main()
