#!/usr/bin/python3
"""A print-and-scan look-alike of page images, for bench/raster: each image turned by a small
angle, scaled as a print fitted to its paper, moved on the sheet, blurred by the optics, laid on
a greyish unevenly lit paper with sensor noise, saved as JPEG.
    scan_look_alike.py IN_DIR OUT_DIR [ANGLE SCALE BLUR NOISE QUALITY]   (defaults 0.7 0.985 1.0 6 85)
Debian's python3-opencv and python3-numpy."""
import glob
import os
import sys

import cv2
import numpy as np

src, dst = sys.argv[1], sys.argv[2]
angle, scale, blur, noise, quality = (float(v) for v in (sys.argv[3:8] + ["0.7", "0.985", "1.0", "6", "85"][len(sys.argv[3:8]):]))
os.makedirs(dst, exist_ok=True)
rng = np.random.default_rng(7)
for f in sorted(glob.glob(os.path.join(src, "*"))):
    img = cv2.imread(f, cv2.IMREAD_GRAYSCALE)
    if img is None:
        continue
    img = img.astype(np.float32)
    h, w = img.shape
    m = cv2.getRotationMatrix2D((w / 2, h / 2), angle, scale)
    m[0, 2] += 0.008 * w
    m[1, 2] -= 0.005 * h
    img = cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_CUBIC, borderValue=255)
    if blur > 0:
        img = cv2.GaussianBlur(img, (0, 0), blur)
    yy, xx = np.mgrid[0:h, 0:w]
    light = 1.0 - 0.04 * (xx / w) - 0.03 * (yy / h)
    img = (30 + img / 255.0 * 205) * light + rng.normal(0, noise, img.shape)
    out = os.path.join(dst, os.path.splitext(os.path.basename(f))[0] + ".jpg")
    cv2.imwrite(out, np.clip(img, 0, 255).astype(np.uint8), [cv2.IMWRITE_JPEG_QUALITY, int(quality)])
