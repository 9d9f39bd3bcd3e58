import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

// The page is embedded into the installer and served from memory under a
// strict content-security policy: nothing may be inlined, and no build-time
// environment value reaches the bundle. The shell's page-side bridge is the
// application's own module, shared at build time.
export default defineConfig({
  plugins: [vue()],
  base: './',
  envPrefix: 'VORLANE_PUBLIC_',
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('./src', import.meta.url)),
      '@bridge': fileURLToPath(new URL('../../app/web/src/bridge', import.meta.url)),
    },
  },
  build: {
    outDir: process.env.VORLANE_WEB_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    reportCompressedSize: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // Tests wait on the events they expect, never on the clock; the time-out
    // only ends a test that hangs, and is generous because a busy machine
    // (a build beside the tests) can make a first mount take many times as long.
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
})
