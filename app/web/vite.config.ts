import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { fileURLToPath, URL } from 'node:url'

// The default studio text font ships with the page at fonts/<file>, taken
// from its npm package (its SHA-256 is checked before the text engine gets it).
function studioTextFont(): Plugin {
  const file = 'bangers-latin-400-normal.woff2'
  const source = () => readFileSync(createRequire(import.meta.url).resolve(`@fontsource/bangers/files/${file}`))
  return {
    name: 'vorlane-studio-text-font',
    configureServer(server) {
      server.middlewares.use(`/fonts/${file}`, (_request, response) => {
        response.setHeader('Content-Type', 'font/woff2')
        response.end(source())
      })
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: `fonts/${file}`, source: source() })
    },
  }
}

// The page set is embedded into the program and served from memory, so the
// build must not inline anything the content-security policy refuses, and no
// build-time environment value (such as an administrator key) may reach it:
// only variables with this project's own public prefix are exposed.
export default defineConfig({
  plugins: [vue(), studioTextFont()],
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
    include: ['src/**/*.test.ts'],
  },
})
