import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

// The page set is embedded into the program and served from memory, so the
// build must not inline anything the content-security policy refuses, and no
// build-time environment value (such as an administrator key) may reach it:
// only variables with this project's own public prefix are exposed.
export default defineConfig({
  plugins: [vue()],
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
    // A first mount pulls in Element Plus; on a busy machine that alone can
    // take longer than vitest's default of 5 s.
    testTimeout: 20000,
  },
})
