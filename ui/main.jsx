import '@fontsource/dm-sans/400.css';
import '@fontsource/dm-sans/500.css';
import '@fontsource/dm-sans/600.css';
import '@fontsource/dm-sans/700.css';
import '@fontsource/outfit/400.css';
import '@fontsource/outfit/600.css';
import '@fontsource/outfit/700.css';
import '@fontsource/outfit/800.css';
import '@fontsource/outfit/900.css';
import './fonts/simbolos.css';
import './styles.css';
import { createRoot } from 'react-dom/client';
import { iniciarStore } from './store/arranque.js';
import { App } from './shell/App.jsx';

// The store's map is loaded before the shell mounts, so every read after this is synchronous.
iniciarStore()
  .catch(() => { /* the store falls back on its own; the shell still starts */ })
  .then(() => {
    createRoot(document.getElementById('root')).render(<App />);
  });
