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
import { iniciarStore, cargarResto, latir } from './arranque.js';
import { AVISO } from '../store/avisos.js';
import { OtraPagina, DatosDanados, AlmacenDanado, AvisosHost } from './Pantallas.jsx';
import { App } from './App.jsx';
import { VentasAbiertas } from '../sell/VentasAbiertas.jsx';

const OTRA_PAGINA_REINTENTO_MS = 3000;
const root = createRoot(document.getElementById('root'));

// What the first screen needs is loaded before the shell mounts, so every read after this is
// synchronous; the rest of the history follows once the first screen is drawn.
async function arrancar(esperaba = false) {
  let r;
  try {
    r = await iniciarStore();
  } catch {
    r = { estado: 'sin_almacen' };
  }
  if (r.estado === 'otra_pagina') {
    root.render(<OtraPagina />);
    setTimeout(() => arrancar(true), OTRA_PAGINA_REINTENTO_MS);
    return;
  }
  if (r.estado === 'danado') {
    root.render(<DatosDanados claves={r.claves} />);
    return;
  }
  if (r.estado === 'almacen_danado') {
    root.render(<AlmacenDanado motivo={r.motivo} />);
    return;
  }
  root.render(<><App /><AvisosHost /><VentasAbiertas /></>);
  // A page that waited is told how the other one went: closed, or gone silent.
  latir({
    alRelevo: (como) => {
      if (!esperaba || !como) return;
      setTimeout(() => window.alert(como === 'cerrada' ? AVISO.otraSeCerro : AVISO.otraSinRespuesta), 0);
    },
  });
  requestAnimationFrame(() => setTimeout(cargarResto, 0));
}

arrancar();
