import '@fontsource/dm-sans/400.css';
import '@fontsource/dm-sans/500.css';
import '@fontsource/dm-sans/600.css';
import '@fontsource/dm-sans/700.css';
import '@fontsource/outfit/400.css';
import '@fontsource/outfit/600.css';
import '@fontsource/outfit/700.css';
import '@fontsource/outfit/800.css';
import '@fontsource/outfit/900.css';
import '../fonts/simbolos.css';
import '../styles.css';
import { createRoot } from 'react-dom/client';
import { arrancar } from './arrancar.jsx';

arrancar(createRoot(document.getElementById('root')));
