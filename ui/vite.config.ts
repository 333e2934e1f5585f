import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// The page template, style sheet and icons live in ../assets (they are embedded in the
// executable), so Vite's root is that folder; assets/index.html loads ../ui/src/main.tsx.
// Output: ui/dist/{index.html, assets/app.js, assets/app.css, fonts/*.woff2, icons/*.svg}
// with fixed names, because the host serves these files from its own URI scheme.
const assetsDir = fileURLToPath(new URL('../assets', import.meta.url));
const iconsDir = fileURLToPath(new URL('../assets/icons', import.meta.url));
const outDir = fileURLToPath(new URL('./dist', import.meta.url));

// The tray icon is read by the host, not the page, so icons are copied as they are.
function copyIcons(): Plugin {
  return {
    name: 'zenlark-copy-icons',
    apply: 'build',
    generateBundle() {
      for (const name of readdirSync(iconsDir).filter((n) => n.endsWith('.svg')).sort()) {
        this.emitFile({
          type: 'asset',
          fileName: `icons/${name}`,
          source: readFileSync(`${iconsDir}/${name}`),
        });
      }
    },
  };
}

export default defineConfig({
  root: assetsDir,
  base: './',
  publicDir: false,
  plugins: [react(), copyIcons()],
  build: {
    outDir,
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/app.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (info) => {
          const name = info.names[0] ?? '';
          if (name.endsWith('.css')) return 'assets/app.css';
          if (name.endsWith('.woff2')) return 'fonts/[name][extname]';
          return 'assets/[name][extname]';
        },
        codeSplitting: false,
      },
    },
  },
  server: { fs: { allow: ['..'] } },
});
