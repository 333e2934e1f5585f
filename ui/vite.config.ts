import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// The pages, style sheet and icons live in ../assets (they are embedded in the executable),
// so Vite's root is that folder. Two pages: index.html (the main window, ../ui/src/main.tsx)
// and overlay.html (the capture overlay, ../ui/src/overlay.tsx, with none of the main
// window's code). Output: ui/dist/{index.html, overlay.html, assets/app.js,
// assets/overlay.js, assets/<chunk>.js, assets/app.css, fonts/*.woff2, icons/*.svg} with
// fixed names; the host serves whatever ui/dist holds from its own URI scheme. What the
// main window needs only on first use (the Markdown renderer with its highlighter, the
// AI and transcription SDKs, the article reader) comes in chunks loaded by import().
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
      input: { app: `${assetsDir}/index.html`, overlay: `${assetsDir}/overlay.html` },
      output: {
        entryFileNames: 'assets/[name].js',
        // React on its own; the rest is named after each chunk's first module.
        codeSplitting: {
          groups: [{ name: 'react', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ }],
        },
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (info) => {
          const name = info.names[0] ?? '';
          if (name.endsWith('.css')) return 'assets/app.css';
          if (name.endsWith('.woff2')) return 'fonts/[name][extname]';
          return 'assets/[name][extname]';
        },
      },
    },
  },
  server: { fs: { allow: ['..'] } },
});
