// Rectangles drawn on a picture or a video frame, in the media's own pixels
// (whole numbers, inside the frame), as the removal commands take them.

export interface Region {
  x: number
  y: number
  width: number
  height: number
}

export type Corner = 'nw' | 'ne' | 'sw' | 'se'
export const CORNERS: Corner[] = ['nw', 'ne', 'sw', 'se']

/** The back end refuses more; the editor stops at the same number. */
export const MAX_REGIONS = 20
/** A drag shorter than this on either side is a click, not a rectangle. */
export const MIN_REGION_SIZE = 4

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))

/** The rectangle spanned by two points, each held inside the frame. */
export function spanRegion(ax: number, ay: number, bx: number, by: number, width: number, height: number): Region {
  const x0 = Math.round(clamp(Math.min(ax, bx), 0, width))
  const y0 = Math.round(clamp(Math.min(ay, by), 0, height))
  const x1 = Math.round(clamp(Math.max(ax, bx), 0, width))
  const y1 = Math.round(clamp(Math.max(ay, by), 0, height))
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 }
}

/** The region moved by (dx, dy), stopped at the frame's edges. */
export function moveRegion(region: Region, dx: number, dy: number, width: number, height: number): Region {
  return {
    ...region,
    x: Math.round(clamp(region.x + dx, 0, width - region.width)),
    y: Math.round(clamp(region.y + dy, 0, height - region.height)),
  }
}

/** The region with one corner dragged to (px, py); the opposite corner stays. */
export function resizeRegion(region: Region, corner: Corner, px: number, py: number, width: number, height: number): Region {
  const fixedX = corner === 'nw' || corner === 'sw' ? region.x + region.width : region.x
  const fixedY = corner === 'nw' || corner === 'ne' ? region.y + region.height : region.y
  return spanRegion(fixedX, fixedY, px, py, width, height)
}

export const isUsableRegion = (region: Region) => region.width >= MIN_REGION_SIZE && region.height >= MIN_REGION_SIZE

/** The regions that do not fit a frame of this size (1-based numbers). */
export function regionsOutside(regions: Region[], width: number, height: number): number[] {
  return regions.flatMap((r, i) => (r.x < 0 || r.y < 0 || r.x + r.width > width || r.y + r.height > height ? [i + 1] : []))
}

export const describeRegion = (region: Region) => `${region.x}, ${region.y} · ${region.width}×${region.height}`
