import { afterEach, describe, expect, it, vi } from 'vitest'
import { pruneThumbnailCache, storeThumbnail, thumbnailCacheStats, type ThumbnailCacheEntry } from '@/components/studioText/studioTextPresets'
import { storeFrameBundle, studioRasterCacheStats } from '@/one-sentence/export/studioRasterCache'
import { CACHE_PRUNE_INTERVAL_MS, clearRenderCaches, startCachePruning } from './cacheCleanup'

const thumbnail = (key: string, expiresAt: number) =>
  ({ schemaVersion: 'vorlane-studio-text-template-thumbnail-cache-v1', cacheKey: key, width: 10, height: 10, theme: 'dark', mime: 'image/png', dataUrl: 'data:x', generatedAt: 0, lastUsedAt: 0, expiresAt, hitCount: 0 }) as unknown as ThumbnailCacheEntry

afterEach(() => vi.useRealTimers())

describe('render cache cleanup of the studio page', () => {
  it('empties the frame bundles and thumbnails and reports the counts', () => {
    storeFrameBundle('a', { byteSize: 100 })
    storeFrameBundle('b', { byteSize: 200 })
    storeThumbnail(thumbnail('t1', Date.now() + 60_000))
    expect(clearRenderCaches()).toBe('渲染缓存已清理：合成缓存 2 项，花字缩略图 0 项剩余，渲染资源 0 项剩余')
    expect(studioRasterCacheStats()).toMatchObject({ frameBundleCacheSize: 0, frameBundleCacheBytes: 0 })
    expect(thumbnailCacheStats().size).toBe(0)
  })

  it('drops expired thumbnails at start and on every interval until stopped', () => {
    vi.useFakeTimers({ now: 1_000_000 })
    storeThumbnail(thumbnail('old', 1_000_500), 1_000_000)
    storeThumbnail(thumbnail('late', 1_000_000 + CACHE_PRUNE_INTERVAL_MS + 10), 1_000_000)
    const stop = startCachePruning()
    expect(thumbnailCacheStats().size).toBe(2)
    vi.advanceTimersByTime(CACHE_PRUNE_INTERVAL_MS)
    expect(thumbnailCacheStats().size).toBe(1)
    stop()
    vi.advanceTimersByTime(CACHE_PRUNE_INTERVAL_MS)
    expect(pruneThumbnailCache(1_000_000).size).toBe(1)
  })
})
