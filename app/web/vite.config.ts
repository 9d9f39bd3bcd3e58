import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'
import { fileURLToPath, URL } from 'node:url'

// The window's first paint waits for the page's load event, and that waits
// for the images of the title bar and the splash. Asking for the entry's own
// images from the document's head fetches them while the script is still
// being read, instead of only once the shell has mounted.
function preloadEntryImages(): Plugin {
  return {
    name: 'vorlane-preload-entry-images',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const entry = Object.values(context.bundle ?? {}).find((item) => item.type === 'chunk' && item.isEntry)
        const images = entry && entry.type === 'chunk' ? [...(entry.viteMetadata?.importedAssets ?? [])] : []
        return images
          .filter((file) => /\.(png|jpe?g|webp|svg|gif)$/i.test(file))
          .map((file) => ({ tag: 'link', attrs: { rel: 'preload', as: 'image', href: './' + file }, injectTo: 'head' as const }))
      },
    },
  }
}

// Each template imports the library components and directives it uses, so
// a component's code travels with the view that shows it instead of all of
// the library sitting in the entry script. Nothing else is registered by
// name (no folder of our own is scanned, no declaration file is written), and
// the library's styles are not imported per component: its full sheet is
// linked once after the first frame (shell/libraryStyles).
function libraryComponentsOnUse() {
  return Components({
    resolvers: [ElementPlusResolver({ importStyle: false, directives: true })],
    dirs: [],
    dts: false,
  })
}

// The page set is embedded into the program and served from memory, so the
// build must not inline anything the content-security policy refuses, and no
// build-time environment value (such as an administrator key) may reach it:
// only variables with this project's own public prefix are exposed.
export default defineConfig({
  plugins: [vue(), libraryComponentsOnUse(), preloadEntryImages()],
  base: './',
  envPrefix: 'VORLANE_PUBLIC_',
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: process.env.VORLANE_WEB_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    reportCompressedSize: false,
  },
  worker: { format: 'es' },
  test: {
    environment: 'happy-dom',
    // Style sheets the shell links in are never fetched in tests.
    environmentOptions: { happyDOM: { settings: { disableCSSFileLoading: true } } },
    include: ['src/**/*.test.ts'],
    // Tests wait on the events they expect, never on the clock; the time-out
    // only ends a test that hangs. It is generous because a busy machine (a
    // build running beside the tests) can make a first mount of the library,
    // usually about a second, take many times as long.
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
})
