// The page's render caches: the raster bridge documents with the studio text
// frames, and the template thumbnails. Kept trimmed while the page is open,
// emptied on request.
import { pruneNativeRasterBridgeCache } from '@/one-sentence/export/nativeRasterBridge'
import { clearThumbnailCache, pruneThumbnailCache, thumbnailCacheStats } from '@/components/studioText/studioTextPresets'

export const CACHE_PRUNE_INTERVAL_MS = 300_000

/** Empties every render cache and says what it removed and what is left. */
export function clearRenderCaches(): string {
  const report = pruneNativeRasterBridgeCache({
    force: true, maxAgeMs: 0, maxEntries: 0, pruneRasterCache: true,
    rasterOptions: { force: true, maxAgeMs: 0, maxCompositionEntries: 0, maxFrameBytes: 0 },
  })
  clearThumbnailCache()
  const raster = report.rasterCleanup
  const removed = report.bridgeRemoved + (raster?.compositionRemoved ?? 0) + (raster?.frameBundleRemoved ?? 0)
  return `渲染缓存已清理：合成缓存 ${removed} 项，花字缩略图 ${thumbnailCacheStats().size} 项剩余，渲染资源 ${report.bridgeCacheSize} 项剩余`
}

/** Trims the caches to their default limits now and every five minutes; returns the stop. */
export function startCachePruning(): () => void {
  const prune = () => {
    pruneNativeRasterBridgeCache({ pruneRasterCache: true })
    pruneThumbnailCache()
  }
  prune()
  const timer = setInterval(prune, CACHE_PRUNE_INTERVAL_MS)
  return () => clearInterval(timer)
}
