// The host's store as an engine: the page keeps its map in memory (handed in as `mapa`) and every
// change is sent to the host, which keeps it in SQLite. One request is in flight at a time, so the
// host sees the page's changes in order; the keys changed while a request is out go together in
// the next one, as one transaction (a sale and its stock change are stored together or not at all).
//
// For each key the engine remembers what the host holds: the text, or for a list the very array
// the host's rows stand for (by identity), with the version the host gave it. A list changed by a
// described change (a sale put at the front, some products replaced) is sent as exactly that
// change; a list replaced whole is sent as the records that differ from that array. Either is
// marked with that version: the host refuses it if the key moved on meanwhile, and the list is
// then sent whole (or, when part of it is only on the host, the page reloads).
//
// The long lists (sales, expenses, returns, closings) are held from a moment on: the page loads
// their front, this month's records, and the older ones stay on the host. A screen over older
// records reads them (a span of moments, or every older one sifted by a rule) while it is open
// and lets them go when it closes; each record read knows its place past the front, so a change
// of it is sent as a change of that record, in order and measured like any other.
//
// A command that changes lists on the host by itself (a sale: its record and the stock it takes)
// goes in the same order, alone in its request; the host's answer says how the lists changed, and
// the map and what the engine knows of the host follow it, so nothing is diffed afterwards.
import { diferencias } from '../model/listas.js';
import { FALLOS, LISTAS, tipoDeFallo } from './cliente.js';

/** While any write is refused, how often the refused keys are tried again. */
export const REINTENTO_MS = 3000;
/** Older records asked for at once while a screen reads them. */
export const TRAMO = 5000;

/** The moment the host keeps beside a record, so the first screen can load the recent ones first. */
export function pista(registro) {
  const t = registro && registro.ts;
  return typeof t === 'number' && Number.isFinite(t) ? t : null;
}

/**
 * Why a request came back without being done, as the writes' outcomes name it, from the kind the
 * host named: 'conexion' (no answer, or one that says nothing of what became of it),
 * 'otra_pagina', 'conflicto', 'sin_espacio' (the disk is full), 'sin_sesion' (the program
 * restarted: this page's session is gone), 'sin_derecho' (only the owner may), 'rechazo' (it
 * cannot be done, the store's file damaged included).
 */
export function motivoDe(e) {
  return MOTIVOS[tipoDeFallo(e)] ?? 'conexion';
}

const MOTIVOS = Object.freeze({
  [FALLOS.otraPagina]: 'otra_pagina',
  [FALLOS.conflicto]: 'conflicto',
  [FALLOS.sinEspacio]: 'sin_espacio',
  [FALLOS.sinSesion]: 'sin_sesion',
  [FALLOS.sinDerecho]: 'sin_derecho',
  [FALLOS.rechazado]: 'rechazo',
  [FALLOS.danado]: 'rechazo',
});

function diferido() {
  let resolver;
  const promesa = new Promise((r) => { resolver = r; });
  return { promesa, resolver };
}

/**
 * The moments of the imported lists' records, so the first start after an import loads only the
 * recent ones like any other (a text that is not a list gets none; the host keeps it as it is).
 */
function pistasDe(textos) {
  const out = {};
  for (const [k, t] of Object.entries(textos)) {
    if (!LISTAS.has(k)) continue;
    try {
      const v = JSON.parse(t);
      if (Array.isArray(v)) out[k] = v.map(pista);
    } catch { /* kept as a text */ }
  }
  return out;
}

/** A record the screens can read: a record of fields, as every long list holds. */
const esRegistro = (r) => r !== null && typeof r === 'object' && !Array.isArray(r);

// Bounds of a span of moments as the host takes them (finite numbers): an open end is the farthest one.
const acotado = (t) => (Number.isFinite(t) ? t : (t > 0 ? Number.MAX_VALUE : -Number.MAX_VALUE));

/**
 * `cargado` is the host's answer to store_load (already put in the map by the caller): the
 * versions of the keys and, for long lists loaded in part, how many records follow. `mapa` is the
 * page's map: tiene(k), valor(k, fallback), texto(k), esListaDecodificada(k), ponerValor(k, v).
 * `parciales` is what the load asked for: each long list's moment, from which its front holds
 * every record.
 */
export function crearMotorHost(invocar, cargado, mapa, { alRecuperar, alRechazar, alConflicto, parciales = {} } = {}) {
  const enHost = new Map(); // key → { version, lista?: array, texto?: string }
  const resto = new Map(); // key → records the host holds past the front the page holds
  const completaDesde = new Map(); // key → the moment from which the front holds every record
  const sinPistas = new Set(); // lists stored before records carried their moment
  const pistasPorEnviar = new Set(); // such lists, to be given the moments of the records the page holds
  // Older records changed in the page, not sent yet: key → Map(place past the front → record).
  const anterioresPorEnviar = new Map();
  // Lists to keep only their first records, not sent yet: key → how many.
  const recortes = new Map();
  // The reads of older records open now, by key, and those waiting for their next part.
  const lecturas = new Map();
  const porLeer = [];

  /** What a load answered (already put in the map): what the host holds of each key it read, `desde` what it asked. */
  function conocer(claves, desde = parciales) {
    for (const c of claves || []) {
      // A key withheld from this page is not known until the owner's session loads it.
      if (c.oculta) continue;
      if (Array.isArray(c.f)) {
        enHost.set(c.k, { version: c.v, lista: mapa.valor(c.k, null) });
        if (c.r > 0) {
          resto.set(c.k, c.r);
          completaDesde.set(c.k, typeof desde[c.k] === 'number' ? desde[c.k] : Infinity);
        } else {
          resto.delete(c.k);
          completaDesde.delete(c.k);
        }
        if (c.h > 0) sinPistas.add(c.k);
      } else {
        enHost.set(c.k, { version: c.v, texto: c.t });
      }
    }
  }
  conocer(cargado && cargado.claves);
  const sucias = new Set();
  // key → the one change described since the key was last sent ({ antes, cambio, despues }), or
  // null when it changed in any other way (or more than once): then the difference is sent.
  const descritos = new Map();
  const rechazadas = new Set();
  // Keys the host refused for lack of the owner's session: kept in the page, sent once it opens.
  const esperanDueno = new Set();
  // Commands waiting their turn: { command, args, cambios, resolver, trasLote }, where trasLote
  // says changes were queued before it, which go first.
  const cola = [];
  let proximo = null; // promise of the request that will carry the changes queued now
  let corriendo = null;
  let reintento = null;
  let detenido = false;
  // Why a stopped engine sends nothing: a session the host no longer knows, or anything else.
  let detenidoPor = 'rechazo';

  const llamarCon = (fn, ...a) => {
    if (!fn) return;
    try { fn(...a); } catch { /* never towards the caller */ }
  };

  const esLista = (k) => LISTAS.has(k) && mapa.esListaDecodificada(k);
  /** How many records of list `k` only the host holds. */
  const enResto = (k) => resto.get(k) || 0;

  /**
   * The changes of list `k` from what the host holds to the map's list: the change described, when
   * it was made on exactly what the host holds and the map holds its result; else the difference.
   */
  function cambiosDeLista(k, h, actual) {
    const d = descritos.get(k);
    if (d && d.antes === h.lista && d.despues === actual) return [d.cambio];
    return diferencias(h.lista, actual);
  }

  /**
   * The changes of the records past the front of `k`, once the host's front holds `frente`
   * records: the older records changed (by their index), then the cut of a list that keeps only
   * its first records. Each is measured on the list as the changes before it in the request
   * leave it, with the version the host gave the key before them.
   */
  function cambiosDelResto(k, version, frente) {
    const ops = [];
    const cambiados = anterioresPorEnviar.get(k);
    if (cambiados && cambiados.size) {
      const lugares = [...cambiados.keys()].sort((a, b) => a - b);
      const rows = lugares.map((j) => cambiados.get(j));
      ops.push({ op: 'put', key: k, base: version, at: lugares.map((j) => frente + j),
        rows: rows.map((r) => JSON.stringify(r)), hints: rows.map(pista) });
    }
    if (recortes.has(k)) {
      // Never a record the page holds: the page cuts its own front itself.
      const at = Math.max(recortes.get(k), frente);
      const total = frente + enResto(k);
      if (total > at) ops.push({ op: 'splice', key: k, base: version, at, remove: total - at, rows: [], hints: [] });
    }
    return ops;
  }

  /**
   * Whether `k` cannot be sent as the page holds it: part of the list is only on the host, and
   * what the engine knows of the host's front was lost (or the page holds it as a text). Sending
   * it whole would drop the records the page does not hold.
   */
  function noEnviable(k) {
    if (!enResto(k) || !mapa.tiene(k)) return false;
    const h = enHost.get(k);
    return !h || !h.lista || !esLista(k);
  }

  /** The page holds what the host does not know of a list it holds in part: it reads the store again (once). */
  function releer(k) {
    if (detenido) return;
    detenido = true;
    llamarCon(alConflicto, k);
  }

  /** The operation that brings the host from what it holds to the map's state of `k`. */
  function operaciones(k) {
    const h = enHost.get(k);
    if (!mapa.tiene(k)) return h ? [{ op: 'del', key: k }] : [];
    if (esLista(k)) {
      const actual = mapa.valor(k, []);
      if (h && h.lista) {
        const ops = cambiosDeLista(k, h, actual).map((o) => ({
          ...o, key: k, base: h.version, rows: o.rows.map((r) => JSON.stringify(r)), hints: o.rows.map(pista),
        }));
        return enResto(k) ? ops.concat(cambiosDelResto(k, h.version, actual.length)) : ops;
      }
      return [{ op: 'rows', key: k, rows: actual.map((r) => JSON.stringify(r)), hints: actual.map(pista) }];
    }
    const t = mapa.texto(k);
    return h && h.texto === t ? [] : [{ op: 'set', key: k, text: t }];
  }

  /** What the host will hold of `k` once the request is done. */
  function estadoEnviado(k) {
    if (!mapa.tiene(k)) return null;
    if (esLista(k)) return { lista: mapa.valor(k, []) };
    return { texto: mapa.texto(k) };
  }

  /** The changes of older records and the cut a request carries for `k`, to forget once it is done. */
  function restoEnviado(k) {
    const cambiados = anterioresPorEnviar.get(k);
    return { cambiados: cambiados ? new Map(cambiados) : null, recorte: recortes.get(k) };
  }

  /** After a request that carried them: what changed of the records past the front is done. */
  function restoHecho(k, estado, enviado) {
    if (estado === null) {
      // The key is gone, and its older records with it.
      resto.delete(k);
      completaDesde.delete(k);
      anterioresPorEnviar.delete(k);
      recortes.delete(k);
      for (const l of lecturas.get(k) || []) vaciar(l);
      return;
    }
    const cambiados = anterioresPorEnviar.get(k);
    if (cambiados && enviado.cambiados) {
      for (const [j, r] of enviado.cambiados) if (cambiados.get(j) === r) cambiados.delete(j);
      if (cambiados.size === 0) anterioresPorEnviar.delete(k);
    }
    if (enviado.recorte !== undefined && recortes.get(k) === enviado.recorte) {
      recortes.delete(k);
      const queda = Math.max(0, Math.min(enResto(k), enviado.recorte - estado.lista.length));
      if (queda > 0) resto.set(k, queda);
      else {
        resto.delete(k);
        completaDesde.delete(k);
      }
    }
  }

  async function enviarLote() {
    const claves = [...new Set([...sucias, ...rechazadas])];
    sucias.clear();
    const lote = proximo;
    proximo = null;
    const ops = [];
    const enviados = [];
    for (const k of claves) {
      if (noEnviable(k)) {
        descritos.delete(k);
        rechazadas.delete(k);
        releer(k);
        continue;
      }
      const o = operaciones(k);
      // A described change goes once: a retry, or the next change, is measured afresh.
      descritos.delete(k);
      if (o.length === 0) continue;
      ops.push(...o);
      enviados.push([k, estadoEnviado(k), restoEnviado(k)]);
    }
    if (detenido) {
      if (lote) lote.resolver({ ok: false, motivo: 'conflicto', error: new Error('la página vuelve a leer el almacén') });
      return;
    }
    if (ops.length === 0) {
      for (const k of claves) rechazadas.delete(k);
      if (lote) lote.resolver({ ok: true });
      return;
    }
    try {
      const r = await invocar('store_write', { ops });
      const versiones = (r && r.v) || {};
      for (const [k, estado, enviado] of enviados) {
        if (estado === null) enHost.delete(k);
        else enHost.set(k, { version: versiones[k], ...estado });
        restoHecho(k, estado, enviado);
        if (rechazadas.delete(k)) llamarCon(alRecuperar, k);
      }
      if (lote) lote.resolver({ ok: true });
    } catch (e) {
      const motivo = motivoDe(e);
      if (motivo === 'conflicto') {
        // What the page knew of the host was wrong. A list the page holds whole is sent whole;
        // one partly on the host cannot be, and the page must read the store again.
        for (const [k] of enviados) {
          const h = enHost.get(k);
          if (h && h.lista && enResto(k)) releer(k);
          enHost.delete(k);
        }
      }
      // A page whose session is gone can store nothing more: it stops, and the page says why.
      if (motivo === 'sin_sesion') detener('sin_sesion');
      for (const [k] of enviados) {
        // The storage refused it (full, or unable): said once per key, with what it said. A page
        // without the owner's right is told by its screens instead; without an answer, later.
        if (!rechazadas.has(k) && (motivo === 'sin_espacio' || motivo === 'rechazo')) llamarCon(alRechazar, k, motivo);
        // After a conflict the list goes whole at once; what needs the owner waits for the
        // owner's session; other refusals wait for the retry.
        if (motivo === 'conflicto') sucias.add(k);
        else if (motivo === 'sin_derecho') { rechazadas.delete(k); esperanDueno.add(k); }
        else if (motivo !== 'otra_pagina') rechazadas.add(k);
      }
      if (lote) lote.resolver({ ok: false, motivo, error: e });
    }
  }

  /**
   * A command whose answer changed lists on the host: each list it names is changed in the map and
   * in what the engine knows of the host by `cambiar(lista, delHost)` (`delHost` is the list the
   * host's positions refer to), with the version the answer gives it.
   */
  function seguirAlHost(respuesta, cambios) {
    const versiones = (respuesta && respuesta.v) || {};
    for (const [k, cambiar] of Object.entries(cambios)) {
      const h = enHost.get(k);
      const delHost = h && h.lista ? h.lista : [];
      const actual = esLista(k) ? mapa.valor(k, []) : delHost;
      const nuevaHost = cambiar(delHost, delHost);
      // A change of the map not sent yet stays on top of what the host now holds.
      const nueva = actual === delHost ? nuevaHost : cambiar(actual, delHost);
      if (actual !== delHost) descritos.set(k, null);
      enHost.set(k, { version: versiones[k] ?? (h ? h.version : 0), lista: nuevaHost });
      if (nueva !== actual || !mapa.tiene(k)) mapa.ponerValor(k, nueva);
    }
  }

  async function enviarComando({ command, args, cambios, resolver }) {
    let respuesta;
    try {
      respuesta = await invocar(command, args);
    } catch (e) {
      const motivo = motivoDe(e);
      if (motivo === 'sin_sesion') detener('sin_sesion');
      resolver({ ok: false, motivo, error: e });
      return;
    }
    let tocadas = {};
    try {
      tocadas = cambios(respuesta) || {};
      seguirAlHost(respuesta, tocadas);
    } catch {
      // The host holds the change but the page could not follow it: what the engine knew of
      // those lists is forgotten, so the next change of them sends them whole (or, for a list
      // partly on the host, reads the store again).
      for (const k of Object.keys(tocadas)) enHost.delete(k);
    }
    resolver({ ok: true, respuesta });
  }

  // ---- Older records, read while a screen is open ----

  const avisarLectura = (l) => { l.version += 1; llamarCon(l.alCambiar); };
  function vaciar(l) {
    l.items = [];
    l.listo = true;
    avisarLectura(l);
  }

  /** The record at place `j` past the front of `k` as the page holds it: its change not sent yet, if any. */
  function comoEnPagina(k, j, registro) {
    const cambiados = anterioresPorEnviar.get(k);
    return cambiados && cambiados.has(j) ? cambiados.get(j) : registro;
  }

  /**
   * The next part of a read: the records past what the page holds, of its span of moments (by the
   * host's index of them) or, without one, in the list's order; kept when its rule takes them.
   */
  async function leerParte(l) {
    if (l.suelta) return;
    const h = enHost.get(l.k);
    if (!h || !h.lista) {
      l.fallo = 'rechazo';
      vaciar(l);
      return;
    }
    const frente = h.lista.length;
    const from = frente + l.siguiente;
    const porPeriodo = Number.isFinite(l.desde) || Number.isFinite(l.hasta);
    let r;
    try {
      r = porPeriodo
        ? await invocar('store_period', { key: l.k, desde: acotado(l.desde), hasta: acotado(l.hasta), from, count: TRAMO })
        : await invocar('store_rows', { key: l.k, from, count: TRAMO });
    } catch (e) {
      const motivo = motivoDe(e);
      if (motivo === 'sin_sesion') detener('sin_sesion');
      // Without an answer it is asked again a little later, as a refused write is sent again.
      if (motivo === 'conexion' && !detenido) {
        setTimeout(() => { if (!l.suelta) { porLeer.push(l); bombear(); } }, REINTENTO_MS);
        return;
      }
      l.fallo = motivo;
      vaciar(l);
      return;
    }
    if (l.suelta) return;
    // Nothing else was sent meanwhile: a list at another version was changed where the page does
    // not see it, and what it holds of that list can no longer be trusted.
    if (!r || r.v !== h.version) {
      releer(l.k);
      return;
    }
    const f = Array.isArray(r.f) ? r.f : [];
    const indices = porPeriodo ? (Array.isArray(r.i) ? r.i : []) : f.map((_, n) => from + n);
    for (let n = 0; n < f.length && l.items.length < l.max; n++) {
      if (!esRegistro(f[n]) || !Number.isInteger(indices[n])) continue;
      const j = indices[n] - frente;
      const registro = comoEnPagina(l.k, j, f[n]);
      if (!l.cumple || l.cumple(registro)) l.items.push({ registro, j });
    }
    const ultimo = indices[f.length - 1];
    if (r.r > 0 && f.length > 0 && l.items.length < l.max && Number.isInteger(ultimo)) {
      l.siguiente = ultimo - frente + 1;
      porLeer.push(l);
    } else {
      l.listo = true;
    }
    avisarLectura(l);
  }

  /**
   * A read of the older records of `k` (those past the page's front): of the span of moments
   * [desde, hasta), or every one without a span, those `cumple` takes (all without it), at most
   * `max`. `alCambiar` is called as parts arrive and as its records change.
   */
  function leerAnteriores(k, { desde = -Infinity, hasta = Infinity, cumple = null, max = Infinity } = {}, alCambiar) {
    const l = { k, desde, hasta, cumple, max, alCambiar, items: [], siguiente: 0, listo: false, fallo: null,
      suelta: false, version: 0, vistos: null };
    // The front holds every record from its moment on: a span after it has nothing older.
    const nada = !enResto(k) || desde >= (completaDesde.get(k) ?? -Infinity) || max <= 0 || detenido;
    if (nada) l.listo = true;
    else {
      if (!lecturas.has(k)) lecturas.set(k, new Set());
      lecturas.get(k).add(l);
      porLeer.push(l);
      queueMicrotask(bombear);
    }
    const vistos = () => {
      if (!l.vistos || l.vistos.version !== l.version) {
        l.vistos = { version: l.version, registros: l.items.map((x) => x.registro), lugares: l.items.map((x) => x.j) };
      }
      return l.vistos;
    };
    return {
      /** The records read so far, in the list's order. */
      get registros() { return vistos().registros; },
      /** Each of them's place past the front, in the same order. */
      get lugares() { return vistos().lugares; },
      /** Counts every change: a part read, a record changed. */
      get version() { return l.version; },
      get listo() { return l.listo; },
      /** Why the read stopped short, when it did (as the writes' outcomes name it). */
      get fallo() { return l.fallo; },
      soltar() {
        l.suelta = true;
        l.items = [];
        const abiertas = lecturas.get(k);
        if (abiertas) abiertas.delete(l);
      },
    };
  }

  /** Gives the host the moments of the records the page holds of a list stored before it kept them. */
  async function enviarPistas(k) {
    const h = enHost.get(k);
    if (!h || !h.lista) return;
    const hints = h.lista.map(pista);
    if (hints.every((x) => x === null)) return;
    try {
      await invocar('store_write', { ops: [{ op: 'hints', key: k, base: h.version, hints }] });
    } catch { /* only the next start's speed depends on it */ }
  }

  async function trabajar() {
    for (;;) {
      if (detenido) break;
      if (cola.length && !cola[0].trasLote) { await enviarComando(cola.shift()); continue; }
      if (sucias.size) {
        await enviarLote();
        for (const c of cola) c.trasLote = false;
        continue;
      }
      if (cola.length) { cola[0].trasLote = false; continue; }
      if (porLeer.length) { await leerParte(porLeer.shift()); continue; }
      if (pistasPorEnviar.size && rechazadas.size === 0) {
        const k = pistasPorEnviar.values().next().value;
        pistasPorEnviar.delete(k);
        await enviarPistas(k);
        continue;
      }
      break;
    }
  }

  /**
   * Runs the loop. `ya`: its first request leaves now, inside the caller's task; otherwise the loop
   * starts after a turn, so the changes of one task go together. Either way `corriendo` is set
   * before the loop can end (its first step awaits); it is cleared by the loop's own promise,
   * never overwritten after it.
   */
  function arrancar(ya) {
    const tarea = ya ? trabajar() : (async () => { await null; await trabajar(); })();
    corriendo = tarea;
    tarea.then(() => {
      if (corriendo === tarea) corriendo = null;
      programarReintento();
      // A command queued while the loop was ending.
      if (cola.length) bombear();
    });
  }

  /** Nothing more is sent; what waits is answered as not done, for `por` (a motivo). */
  function detener(por = 'rechazo') {
    detenido = true;
    detenidoPor = por;
    for (const c of cola.splice(0)) c.resolver({ ok: false, motivo: por, error: new Error('almacén detenido') });
    if (reintento !== null) clearTimeout(reintento);
    reintento = null;
  }

  function bombear() {
    if (corriendo || detenido) return;
    arrancar(false);
  }

  function programarReintento() {
    if (reintento !== null || rechazadas.size === 0 || detenido) return;
    reintento = setTimeout(() => {
      reintento = null;
      for (const k of rechazadas) sucias.add(k);
      bombear();
    }, REINTENTO_MS);
  }

  /** The promise of the request that will carry what is queued now; the loop starts after this task. */
  function encolar(k) {
    sucias.add(k);
    if (!proximo) proximo = diferido();
    const p = proximo.promesa;
    // The request starts once the current task is over, so the changes of one task go together.
    queueMicrotask(bombear);
    return p;
  }

  const NO_ESTA = Object.freeze({ ok: false, motivo: 'rechazo', error: new Error('ese registro no está en la página') });

  return {
    /**
     * `k` changed in the map: queued for the next request. `descrito` ({ antes, cambio, despues })
     * says how its list changed, when the caller knows. Answers that request's outcome.
     */
    marcar(k, descrito) {
      // Only the first change since the key was last sent can be sent as it was described.
      descritos.set(k, !sucias.has(k) && descrito ? descrito : null);
      return encolar(k);
    },
    /**
     * The older record at place `j` past the front of `k` (as a read gave it) is now `registro`:
     * sent as a change of that record alone, in the next request, and every open read shows it.
     */
    marcarAnterior(k, j, registro) {
      if (detenido) return Promise.resolve({ ok: false, motivo: detenidoPor, error: new Error('almacén detenido') });
      if (!Number.isInteger(j) || j < 0 || j >= enResto(k) || !esRegistro(registro)) return Promise.resolve(NO_ESTA);
      if (!anterioresPorEnviar.has(k)) anterioresPorEnviar.set(k, new Map());
      anterioresPorEnviar.get(k).set(j, registro);
      for (const l of lecturas.get(k) || []) {
        const x = l.items.findIndex((i) => i.j === j);
        if (x < 0) continue;
        l.items = l.items.slice();
        l.items[x] = { registro, j };
        avisarLectura(l);
      }
      return encolar(k);
    },
    /**
     * List `k` keeps only its first `max` records, the older ones on the host too (the page cuts
     * its own front before). Answers that request's outcome.
     */
    recortar(k, max) {
      if (!enResto(k)) return Promise.resolve({ ok: true });
      recortes.set(k, Math.min(max, recortes.has(k) ? recortes.get(k) : Infinity));
      const frente = mapa.valor(k, []).length;
      for (const l of lecturas.get(k) || []) {
        const quedan = l.items.filter((i) => frente + i.j < max);
        if (quedan.length === l.items.length) continue;
        l.items = quedan;
        avisarLectura(l);
      }
      return encolar(k);
    },
    /** Reads older records of `k` while a screen needs them (see leerAnteriores above). */
    leerAnteriores,
    /** The place past the front of an older record of `k` an open read holds (the very object), or undefined. */
    lugarDe(k, registro) {
      for (const l of lecturas.get(k) || []) {
        const x = l.items.find((i) => i.registro === registro);
        if (x) return x.j;
      }
      return undefined;
    },
    /** The moment from which the page holds every record of `k`; -Infinity when it holds them all. */
    completaDesde: (k) => (enResto(k) ? completaDesde.get(k) ?? Infinity : -Infinity),
    /**
     * Sends `command` in order with the writes: after the changes queued before it, alone in its
     * request, and at once when nothing is on its way (before the caller's screen is drawn again).
     * Once the host answers, `cambios(respuesta)` gives, per list it changed, how to change it
     * ({ key: (lista, delHost) => nueva }); the map and what the engine knows of the host follow,
     * with the answer's versions. Answers { ok: true, respuesta } or { ok: false, motivo, error }
     * (nothing changed in the page).
     */
    enviarComando(command, args, cambios) {
      return new Promise((resolver) => {
        if (detenido) {
          resolver({ ok: false, motivo: detenidoPor, error: new Error('almacén detenido') });
          return;
        }
        const item = { command, args, cambios, resolver, trasLote: sucias.size > 0 };
        cola.push(item);
        if (!corriendo && !item.trasLote && cola.length === 1) arrancar(true);
        else queueMicrotask(bombear);
      });
    },
    /** A command that changes no list (asking the host, telling it something), sent as it is. */
    consultar: (command, args) => invocar(command, args),
    async flush() {
      while (corriendo || ((sucias.size || cola.length) && !detenido)) {
        if (!corriendo) bombear();
        await corriendo;
      }
    },
    /**
     * Whether the host holds exactly the map: nothing waits, nothing was refused and every
     * write was answered. A snapshot can then be built by the host from its own texts.
     */
    hostAlDia: () => !corriendo && sucias.size === 0 && cola.length === 0 && rechazadas.size === 0
      && esperanDueno.size === 0 && !detenido,
    /** The keys whose text in the page the host does not hold (yet). */
    noEnHost: () => [...new Set([...sucias, ...rechazadas, ...esperanDueno])],
    /** What a later load answered (the owner's books, once the owner's session opened), put in the map by the caller; `desde` what it asked. */
    conocer: (claves, desde) => conocer(claves, desde),
    /** The owner's session opened: what waited for it is sent. */
    reanudar() {
      for (const k of esperanDueno) sucias.add(k);
      esperanDueno.clear();
      if (sucias.size) bombear();
    },
    /** Whether every record of every list is in the page. */
    completa: () => [...resto.values()].every((n) => !(n > 0)),
    /** Whether the page holds every record of list `k`. */
    listaCompleta: (k) => !enResto(k),
    /** After the first screen: the lists stored before records carried their moment get them. */
    cargarResto() {
      for (const k of sinPistas) pistasPorEnviar.add(k);
      sinPistas.clear();
      bombear();
    },
    /** Sends every pending change at once, without waiting: the page is about to unload. */
    despachar() {
      if (corriendo || detenido) return;
      const ops = [];
      for (const k of new Set([...sucias, ...rechazadas])) if (!noEnviable(k)) ops.push(...operaciones(k));
      sucias.clear();
      descritos.clear();
      if (ops.length) invocar('store_write', { ops }, { keepalive: true }).catch(() => {});
    },
    /** Replaces keys' texts in one transaction (restores, imports); the page reloads after it. */
    async importar(textos) {
      await this.flush();
      detenido = true; // what the page holds no longer says what the host holds
      try {
        await invocar('store_import', { textos, pistas: pistasDe(textos) });
      } finally {
        detenido = false;
        for (const k of Object.keys(textos)) enHost.delete(k);
      }
    },
    /**
     * Writes the file the host checked under `id` (an import or a restore) in one transaction.
     * Once written, what the page holds no longer says what the host holds: nothing more is sent,
     * and the page reloads.
     */
    async aplicarImportacion(id) {
      await this.flush();
      detenido = true;
      try {
        await invocar('import_apply', { id });
      } catch (e) {
        detenido = false;
        throw e;
      }
      enHost.clear();
    },
    detener: () => detener(),
    // For tests: what the engine believes the host holds.
    _enHost: enHost,
  };
}
