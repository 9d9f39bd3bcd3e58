"""The person cutout's engine: a person-segmentation model and the refinement
of its mask at the picture's own resolution.

The models are ONNX networks run by OpenCV's dnn module. They take RGB in
[0, 1] as NCHW and answer the person's probability, one channel (or two, a
background and a person channel); being fully convolutional they take any
size that is a multiple of 16. The model sees the picture twice, squeezed to
its square training size and at its own aspect, each time also mirrored, and
the four answers are averaged: the square view finds the whole figure, the
undistorted one keeps thin limbs and second persons, the mirror steadies both.

The model's mask is coarse (256 pixels across). It is carried to the picture
with a colour guided filter (He, Sun and Tang), worked out at a reduced size
and applied at full size, so the edge follows the picture's own edges, hair
included, and stays soft; a gentle curve then makes the inside solid and the
background clear. Parts of the mask far from every large part (a face in a
crowd, a logo) are dropped.
"""

import cv2
import numpy as np

TRAINING_SIZE = 256
# The long side of the picture while the guided filter is worked out.
WORKING_SIZE = 640
GUIDE_RADIUS = 6
GUIDE_EPSILON = 1e-3
# Below LOW the refined mask is background, above HIGH person.
LOW = 0.25
HIGH = 0.65
# A part of the mask smaller than this share of the largest one is dropped.
SMALLEST_PART = 0.04
# A mask whose largest part covers less of the picture holds nobody.
NOBODY = 0.002


class NobodyFound(Exception):
    pass


def _box(image, radius):
    return cv2.boxFilter(image, -1, (2 * radius + 1, 2 * radius + 1), borderType=cv2.BORDER_REFLECT)


def guided_filter_coefficients(guide, source, radius, epsilon):
    """The averaged linear coefficients (a: one per colour channel, b) of the
    colour guided filter of `source` under `guide` (float32, H x W x 3 in
    [0, 1]): the filtered picture is sum(a * guide) + b."""
    mean_i = _box(guide, radius)
    mean_p = _box(source, radius)
    cov_ip = _box(guide * source[..., None], radius) - mean_i * mean_p[..., None]
    channels = [guide[..., c] for c in range(3)]

    def covariance(i, j):
        return _box(channels[i] * channels[j], radius) - mean_i[..., i] * mean_i[..., j]

    s_rr = covariance(0, 0) + epsilon
    s_rg = covariance(0, 1)
    s_rb = covariance(0, 2)
    s_gg = covariance(1, 1) + epsilon
    s_gb = covariance(1, 2)
    s_bb = covariance(2, 2) + epsilon
    # The inverse of each pixel's symmetric 3 x 3 covariance, by its adjugate.
    i_rr = s_gg * s_bb - s_gb * s_gb
    i_rg = s_gb * s_rb - s_rg * s_bb
    i_rb = s_rg * s_gb - s_gg * s_rb
    i_gg = s_rr * s_bb - s_rb * s_rb
    i_gb = s_rb * s_rg - s_rr * s_gb
    i_bb = s_rr * s_gg - s_rg * s_rg
    determinant = s_rr * i_rr + s_rg * i_rg + s_rb * i_rb
    c_r, c_g, c_b = cov_ip[..., 0], cov_ip[..., 1], cov_ip[..., 2]
    a = np.dstack([(i_rr * c_r + i_rg * c_g + i_rb * c_b) / determinant,
                   (i_rg * c_r + i_gg * c_g + i_gb * c_b) / determinant,
                   (i_rb * c_r + i_gb * c_g + i_bb * c_b) / determinant]).astype(np.float32)
    b = (mean_p - np.sum(a * mean_i, axis=2)).astype(np.float32)
    return _box(a, radius), _box(b, radius)


class Segmenter:
    def __init__(self, model_path):
        self.net = cv2.dnn.readNetFromONNX(str(model_path))

    def _person(self, rgb, width, height):
        small = cv2.resize(rgb, (width, height), interpolation=cv2.INTER_AREA).astype(np.float32) / 255.0
        total = np.zeros((height, width), np.float32)
        for mirrored in (False, True):
            view = small[:, ::-1] if mirrored else small
            self.net.setInput(np.ascontiguousarray(view.transpose(2, 0, 1)[None]))
            answer = self.net.forward()
            person = answer[0, 1] if answer.shape[1] == 2 else answer[0, 0]
            total += person[:, ::-1] if mirrored else person
        return total / 2

    def probability(self, rgb):
        """The person's probability at the training size (square)."""
        height, width = rgb.shape[:2]
        scale = TRAINING_SIZE / min(height, width)
        aspect_width = max(16, int(round(width * scale / 16)) * 16)
        aspect_height = max(16, int(round(height * scale / 16)) * 16)
        square = self._person(rgb, TRAINING_SIZE, TRAINING_SIZE)
        undistorted = self._person(rgb, aspect_width, aspect_height)
        undistorted = cv2.resize(undistorted, (TRAINING_SIZE, TRAINING_SIZE), interpolation=cv2.INTER_LINEAR)
        return np.clip((square + undistorted) / 2, 0, 1)


def _large_parts(alpha):
    """A weight (1 on and around the large parts of `alpha`, 0 on the parts
    that lie apart from every large one)."""
    solid = (alpha >= 0.5).astype(np.uint8)
    count, labels, stats, _ = cv2.connectedComponentsWithStats(solid, connectivity=8)
    if count <= 1:
        raise NobodyFound()
    areas = stats[1:, cv2.CC_STAT_AREA]
    largest = int(areas.max())
    if largest < NOBODY * alpha.size:
        raise NobodyFound()
    kept = np.zeros(count, np.uint8)
    kept[1:] = areas >= SMALLEST_PART * largest
    keep = kept[labels]
    # The soft rim around a kept part stays with it.
    reach = max(3, int(round(max(alpha.shape) / 80)))
    keep = cv2.dilate(keep, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * reach + 1, 2 * reach + 1)))
    return cv2.GaussianBlur(keep.astype(np.float32), (0, 0), reach / 2)


def person_alpha(segmenter, rgb):
    """The person's alpha (float32 in [0, 1]) for an RGB picture (uint8,
    H x W x 3). Raises NobodyFound when the picture shows nobody."""
    height, width = rgb.shape[:2]
    coarse = segmenter.probability(rgb)
    scale = min(1.0, WORKING_SIZE / max(height, width))
    work_width, work_height = max(1, int(round(width * scale))), max(1, int(round(height * scale)))
    guide = cv2.resize(rgb, (work_width, work_height), interpolation=cv2.INTER_AREA).astype(np.float32) / 255.0
    mask = cv2.resize(coarse, (work_width, work_height), interpolation=cv2.INTER_LINEAR)
    radius = max(2, int(round(GUIDE_RADIUS * max(work_width, work_height) / WORKING_SIZE)))
    a, b = guided_filter_coefficients(guide, mask, radius, GUIDE_EPSILON)
    # The coefficients vary slowly: carried to full size, they follow the picture's own edges there.
    a = cv2.resize(a, (width, height), interpolation=cv2.INTER_LINEAR)
    b = cv2.resize(b, (width, height), interpolation=cv2.INTER_LINEAR)
    refined = np.einsum("ijk,ijk->ij", a, rgb.astype(np.float32) * (1 / 255.0)) + b
    alpha = np.clip((refined - LOW) / (HIGH - LOW), 0, 1)
    alpha = alpha * alpha * (3 - 2 * alpha)
    weight = _large_parts(cv2.resize(alpha, (work_width, work_height), interpolation=cv2.INTER_AREA))
    alpha *= cv2.resize(weight, (width, height), interpolation=cv2.INTER_LINEAR)
    return np.clip(alpha, 0, 1).astype(np.float32)
