// Start-up of the store: finds the host, loads what the first screen needs before anything reads
// the map, and installs the snapshot triggers and the warnings. The long lists are loaded from
// this month on; their older records stay on the host, for the screens over them to read.
import * as mapa from '../store/mapa.js';
import { buscarHost, hayHost, invocar, esOtraPagina, esAlmacenDanado, esSinSesion, OCULTAS_A_LA_CAJA } from '../host/cliente.js';
import { fijarSesionDueno } from '../host/pinHost.js';
import { store, setEngine, setBackupHooks, motorNoDisponible, localEngine, cargarLocal, escrituraFallida, getEngine } from '../store/store.js';
import { crearMotorHost } from '../host/motorHost.js';
import { doBackup, scheduleBackup, copiaAntesDeCambiar } from '../backup/copias.js';
import { instalarAvisoLleno, AVISO } from '../store/avisos.js';
import { guardarDefectos } from '../store/colecciones.js';
import { cargarBcv } from '../store/tasa.js';
import { K, defaultOf, registroValido } from '../store/keys.js';
import { inicioMes } from '../model/fechas.js';

/**
 * The catalogued keys whose stored text cannot be read, or is not of its key's kind. The program
 * does not start on them: a screen would write its default over the damaged text.
 */
export function clavesDanadas() {
  const out = [];
  for (const k of mapa.claves()) {
    if (defaultOf(k) === undefined) continue;
    const NADA = {};
    if (mapa.valor(k, NADA) === NADA) out.push(k);
  }
  return out;
}

/**
 * Where the program's windows serve their document from (Linux, Windows). Such a page always
 * has its bridge to the host, put in before any of its scripts: one without it came up too soon
 * and must wait for it, never keep the store in the web view's own storage, where no sale would
 * reach the program's store or its copies. Serve mode writes the bridge into its page itself.
 * A page anywhere else (the document opened as a file, a developer's server) is a plain browser.
 */
export const ORIGENES_DEL_PROGRAMA = Object.freeze(['velk://app', 'https://velk.invalid']);

/** Whether the page is the program's own document, by its scheme and host. */
export function esDocumentoDelPrograma(win = window) {
  const l = win && win.location;
  if (!l || typeof l.protocol !== 'string' || typeof l.host !== 'string') return false;
  return ORIGENES_DEL_PROGRAMA.includes(`${l.protocol}//${l.host}`);
}

/** The lists whose records carry their moment (`ts`): the page holds them from this month on. */
export const LISTAS_POR_MOMENTO = Object.freeze([K.ventas, K.gastos, K.devoluciones, K.cierres]);

/**
 * What the cashier's screens need: every key whole, except the lists by moment, of which the host
 * sends those of this month (and any without a moment, and at least the newest); the older ones
 * stay on the host.
 */
export const parcialesDe = (now) => Object.fromEntries(LISTAS_POR_MOMENTO.map((k) => [k, inicioMes(now)]));

/**
 * Resolves when the store is ready for synchronous reads, with how the program may start:
 *   { estado: 'ok' }                   start the shell
 *   { estado: 'danado', claves }       damaged stored data: the shell does not start on it
 *   { estado: 'otra_pagina' }          another page holds the store (serve mode)
 *   { estado: 'almacen_danado', motivo } the store's file is damaged: restore a copy
 *   { estado: 'sin_almacen', motivo }  the host's store could not be opened (a full disk, say):
 *                                      nothing is shown or written, the reason is
 *   { estado: 'sin_puente' }           the program's own document without its bridge: nothing is
 *                                      read or written until it is found
 */
export async function iniciarStore(win = window, { now = Date.now() } = {}) {
  const parciales = parcialesDe(now);
  buscarHost(win);
  if (!hayHost() && esDocumentoDelPrograma(win)) {
    mapa.vaciar();
    setEngine(motorNoDisponible);
    return { estado: 'sin_puente' };
  }
  if (!hayHost()) {
    cargarLocal();
    setEngine(localEngine);
    instalarAvisoLleno(win);
    cargarBcv();
    const danadas = clavesDanadas();
    return danadas.length ? { estado: 'danado', claves: danadas } : { estado: 'ok' };
  }
  let cargado = null;
  let motivo = '';
  try {
    cargado = await invocar('store_load', { parciales });
  } catch (e) {
    if (esOtraPagina(e)) return { estado: 'otra_pagina' };
    if (esAlmacenDanado(e)) return { estado: 'almacen_danado', motivo: String((e && e.message) || '') };
    motivo = String((e && e.message) || '');
  }
  if (!cargado || !Array.isArray(cargado.claves)) {
    // Writes take the storage-full path and no copies are written: copies of an empty map would
    // push the good copies on disk out of the fifteen kept.
    mapa.vaciar();
    setEngine(motorNoDisponible);
    instalarDisparadores(win);
    instalarAvisoLleno(win);
    cargarBcv();
    return { estado: 'sin_almacen', motivo };
  }
  mapa.vaciar();
  // A new page holds no owner's session: the host withholds the owner's books until it does.
  fijarSesionDueno(false);
  ponerCargadas(cargado.claves);
  setEngine(motorDelHost(invocar, cargado, win, parciales));
  setBackupHooks({ scheduleBackup, doBackup, copiaAntes: copiaAntesDeCambiar });
  instalarDisparadores(win);
  instalarAvisoLleno(win);
  cargarBcv();
  const danadas = clavesDanadas();
  return danadas.length ? { estado: 'danado', claves: danadas } : { estado: 'ok' };
}

/** Puts what a load answered in the map; a key withheld from this page is marked as such. */
function ponerCargadas(claves) {
  for (const c of claves) {
    if (c.oculta) {
      mapa.ocultar(c.k);
    } else if (Array.isArray(c.f)) {
      // Records of the wrong kind make the list damaged, like an unreadable text.
      if (registroValido(c.k, c.f)) mapa.ponerValor(c.k, c.f);
      else mapa.ponerTexto(c.k, JSON.stringify(c.f));
    } else {
      mapa.ponerTexto(c.k, c.t);
    }
  }
}

/**
 * After a right PIN: the owner's session is open once the host says so, never on the page's word.
 * Then the owner's books the host withheld are loaded, the defaults that waited for the owner are
 * stored, and the writes refused for lack of the session are sent. Answers null when the host did
 * not open it (nothing opens), { estado: 'ok' }, or { estado: 'danado', claves } when a book it
 * loaded cannot be read (the owner decides, as at a start on damaged data).
 */
export async function abrirSesionDueno({ now = Date.now() } = {}) {
  if (!hayHost()) return { estado: 'ok' };
  let estado = null;
  try { estado = await invocar('pin_state', {}); } catch { /* below */ }
  if (!estado || estado.desbloqueada !== true) return null;
  const ocultas = mapa.clavesOcultas();
  if (ocultas.length) {
    let cargado = null;
    const parciales = parcialesDe(now);
    try { cargado = await invocar('store_load', { claves: ocultas, parciales }); } catch { /* below */ }
    const claves = cargado && Array.isArray(cargado.claves) ? cargado.claves : null;
    // Still withheld: the session ended meanwhile.
    if (!claves || claves.some((c) => c.oculta)) return null;
    ponerCargadas(claves);
    const motor = getEngine();
    if (typeof motor.conocer === 'function') motor.conocer(claves, parciales);
  }
  fijarSesionDueno(true);
  guardarDefectos();
  const motor = getEngine();
  if (typeof motor.reanudar === 'function') motor.reanudar();
  const danadas = clavesDanadas().filter((k) => ocultas.includes(k));
  return danadas.length ? { estado: 'danado', claves: danadas } : { estado: 'ok' };
}

/**
 * "Bloquear": the owner's session ends in the host, and the owner's books leave the page again
 * (those with a change the host does not hold yet stay, so nothing typed is lost).
 */
export async function cerrarSesionDueno(pin) {
  fijarSesionDueno(false);
  await store.flush();
  const motor = getEngine();
  const pendientes = new Set(typeof motor.noEnHost === 'function' ? motor.noEnHost() : []);
  if (hayHost()) {
    for (const k of OCULTAS_A_LA_CAJA) if (store.has(k) && !pendientes.has(k)) mapa.ocultar(k);
  }
  await pin.bloquear();
}

/** The host engine with what the page does on its events; `parciales` is what the load asked for. */
export function motorDelHost(invoke, cargado, win = window, parciales = {}) {
  const motor = crearMotorHost(invoke, cargado, mapa, {
    parciales,
    // A refused text that reaches the disk later is followed by a snapshot that holds it.
    alRecuperar: () => scheduleBackup(),
    // A list held in part has no text of its own in the page: the copy holds the store's.
    alRechazar: (k, motivo) => escrituraFallida(k, motor.listaCompleta(k) ? mapa.texto(k) ?? undefined : undefined, motivo),
    alConflicto: () => {
      try { win.alert(AVISO.conflicto); } catch { /* no dialog */ }
      win.location.reload();
    },
  });
  return motor;
}

/**
 * After the first screen, what waited for it: the lists stored before their records carried a
 * moment give the host the moments of those the page holds, so the next start loads only the
 * recent ones.
 */
export function cargarResto() {
  const motor = getEngine();
  if (typeof motor.cargarResto === 'function') motor.cargarResto();
}

/** After a heartbeat that did not reach the host, the next one goes this much later. */
export const LATIDO_REINTENTO_MS = 1000;

/**
 * Serve mode: keeps this page's hold on the store while the page lives. The host holds each
 * heartbeat a while and answers it; the next one goes at once, so no timer of the page (which a
 * browser slows down in a hidden tab) decides whether the page is still alive. The first answer
 * says how this page came to hold the store: `alRelevo` gets "cerrada" (the other page closed),
 * "sin_respuesta" (it died or stopped answering) or null. Stops when another page holds the store,
 * or when the host no longer knows this page's session (the program restarted: the page is told
 * so by the client, as soon as the restarted program answers). Nothing in the window, where the
 * newest page always holds the store.
 */
export async function latir({ alRelevo = () => {}, esperar = (ms) => new Promise((r) => setTimeout(r, ms)) } = {}) {
  if (!hayHost()) return;
  let info = null;
  try { info = await invocar('host_info', {}); } catch { /* below */ }
  if (!info || info.ventana !== false) return;
  let primero = true;
  for (;;) {
    let r;
    try {
      r = await invocar('page_hold', {});
    } catch (e) {
      // Another page holds the store, or the program restarted: this page is told so by the client.
      if (esOtraPagina(e) || esSinSesion(e)) return;
      await esperar(LATIDO_REINTENTO_MS);
      continue;
    }
    if (primero) {
      primero = false;
      try { alRelevo(r && r.relevo ? r.relevo : null); } catch { /* never stops the heartbeat */ }
    }
  }
}

/** The page-level triggers of snapshots and of the last writes. */
export function instalarDisparadores(win = window) {
  const doc = win.document;
  doc.addEventListener('visibilitychange', () => {
    if (doc.visibilityState === 'hidden') scheduleBackup();
  });
  win.addEventListener('beforeunload', () => {
    store.despachar();
    copiaAntesDeCambiar();
  });
  // Closing the tab (serve mode) frees the store for another page at once.
  win.addEventListener('pagehide', () => {
    invocar('page_release', {}, { keepalive: true }).catch(() => {});
  });
  // The host calls this before it closes the window (with a time limit of its own): every pending
  // write reaches the store, then one last snapshot is written, if anything changed since the last.
  win.__velkCerrar = async () => {
    await store.flush();
    await copiaAntesDeCambiar();
    return true;
  };
}
