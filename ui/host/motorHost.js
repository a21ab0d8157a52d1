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
// then sent whole (or, while part of it is still only on the host, the page reloads).
//
// A command that changes lists on the host by itself (a sale: its record and the stock it takes)
// goes in the same order, alone in its request; the host's answer says how the lists changed, and
// the map and what the engine knows of the host follow it, so nothing is diffed afterwards.
import { diferencias } from '../model/listas.js';
import { FALLOS, LISTAS, tipoDeFallo } from './cliente.js';

/** While any write is refused, how often the refused keys are tried again. */
export const REINTENTO_MS = 3000;
/** Records asked for at once while the rest of a long list loads after the first screen. */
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

/**
 * `cargado` is the host's answer to store_load (already put in the map by the caller): the
 * versions of the keys and, for long lists loaded in part, how many records follow. `mapa` is the
 * page's map: tiene(k), valor(k, fallback), texto(k), esListaDecodificada(k), ponerValor(k, v).
 */
export function crearMotorHost(invocar, cargado, mapa, { alRecuperar, alRechazar, alConflicto, alCompletar } = {}) {
  const enHost = new Map(); // key → { version, lista?: array, texto?: string }
  const resto = new Map(); // key → records still only on the host
  const sinPistas = new Set(); // lists stored before records carried their moment
  const pistasPorEnviar = new Set(); // such lists, now whole in the page
  /** What a load answered (already put in the map): what the host holds of each key it read. */
  function conocer(claves) {
    for (const c of claves || []) {
      // A key withheld from this page is not known until the owner's session loads it.
      if (c.oculta) continue;
      if (Array.isArray(c.f)) {
        enHost.set(c.k, { version: c.v, lista: mapa.valor(c.k, null) });
        if (c.r > 0) resto.set(c.k, c.r);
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

  /**
   * The changes of list `k` from what the host holds to the map's list: the change described, when
   * it was made on exactly what the host holds and the map holds its result; else the difference.
   */
  function cambiosDeLista(k, h, actual) {
    const d = descritos.get(k);
    if (d && d.antes === h.lista && d.despues === actual) return [d.cambio];
    return diferencias(h.lista, actual);
  }

  /** The operation that brings the host from what it holds to the map's state of `k`. */
  function operaciones(k) {
    const h = enHost.get(k);
    if (!mapa.tiene(k)) return h ? [{ op: 'del', key: k }] : [];
    if (esLista(k)) {
      const actual = mapa.valor(k, []);
      if (h && h.lista) {
        return cambiosDeLista(k, h, actual).map((o) => ({
          ...o, key: k, base: h.version, rows: o.rows.map((r) => JSON.stringify(r)), hints: o.rows.map(pista),
        }));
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

  async function enviarLote() {
    const claves = [...new Set([...sucias, ...rechazadas])];
    sucias.clear();
    const lote = proximo;
    proximo = null;
    const ops = [];
    const enviados = [];
    for (const k of claves) {
      const o = operaciones(k);
      // A described change goes once: a retry, or the next change, is measured afresh.
      descritos.delete(k);
      if (o.length === 0) continue;
      ops.push(...o);
      enviados.push([k, estadoEnviado(k)]);
    }
    if (ops.length === 0) {
      for (const k of claves) rechazadas.delete(k);
      if (lote) lote.resolver({ ok: true });
      return;
    }
    try {
      const r = await invocar('store_write', { ops });
      const versiones = (r && r.v) || {};
      for (const [k, estado] of enviados) {
        if (estado === null) enHost.delete(k);
        else enHost.set(k, { version: versiones[k], ...estado });
        if (rechazadas.delete(k)) llamarCon(alRecuperar, k);
      }
      if (lote) lote.resolver({ ok: true });
    } catch (e) {
      const motivo = motivoDe(e);
      if (motivo === 'conflicto') {
        // What the page knew of the host was wrong. A list the page holds whole is sent whole;
        // one still partly on the host cannot be, and the page must read the store again.
        for (const [k] of enviados) {
          const h = enHost.get(k);
          if (h && h.lista && resto.has(k)) {
            llamarCon(alConflicto, k);
            detenido = true;
          }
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
      // those lists is forgotten, so the next change of them sends them whole.
      for (const k of Object.keys(tocadas)) enHost.delete(k);
    }
    resolver({ ok: true, respuesta });
  }

  /** The next part of a long list, appended after what the page has of it. */
  async function leerTramo(k) {
    const h = enHost.get(k);
    if (!h || !h.lista) { resto.delete(k); return; }
    let r;
    try {
      r = await invocar('store_rows', { key: k, from: h.lista.length, count: TRAMO });
    } catch {
      // Tried again with the next request; a page without its host stops here.
      await new Promise((ok) => setTimeout(ok, REINTENTO_MS));
      return;
    }
    const f = Array.isArray(r && r.f) ? r.f : [];
    const actual = mapa.valor(k, []);
    const nuevo = actual.concat(f);
    h.lista = h.lista === actual ? nuevo : h.lista.concat(f);
    mapa.ponerValor(k, nuevo);
    if (!(r && r.r > 0) || f.length === 0) {
      resto.delete(k);
      if (sinPistas.has(k)) pistasPorEnviar.add(k);
      if (resto.size === 0) llamarCon(alCompletar);
    } else {
      resto.set(k, r.r);
    }
  }

  /** Gives the host the moments of records stored before it kept them. */
  async function enviarPistas(k) {
    const h = enHost.get(k);
    if (!h || !h.lista) return;
    try {
      await invocar('store_write', { ops: [{ op: 'hints', key: k, base: h.version, hints: h.lista.map(pista) }] });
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
      if (pistasPorEnviar.size && rechazadas.size === 0) {
        const k = pistasPorEnviar.values().next().value;
        pistasPorEnviar.delete(k);
        await enviarPistas(k);
        continue;
      }
      if (resto.size && rechazadas.size === 0) { await leerTramo(resto.keys().next().value); continue; }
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

  return {
    /**
     * `k` changed in the map: queued for the next request. `descrito` ({ antes, cambio, despues })
     * says how its list changed, when the caller knows. Answers that request's outcome.
     */
    marcar(k, descrito) {
      // Only the first change since the key was last sent can be sent as it was described.
      descritos.set(k, !sucias.has(k) && descrito ? descrito : null);
      sucias.add(k);
      if (!proximo) proximo = diferido();
      const p = proximo.promesa;
      // The request starts once the current task is over, so the changes of one task go together.
      queueMicrotask(bombear);
      return p;
    },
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
    /** What a later load answered (the owner's books, once the owner's session opened), put in the map by the caller. */
    conocer: (claves) => conocer(claves),
    /** The owner's session opened: what waited for it is sent. */
    reanudar() {
      for (const k of esperanDueno) sucias.add(k);
      esperanDueno.clear();
      if (sucias.size) bombear();
    },
    /** Whether every record of every list is in the page. */
    completa: () => resto.size === 0,
    /** Starts loading the rest of the long lists, after the first screen. */
    cargarResto() {
      for (const k of sinPistas) if (!resto.has(k)) pistasPorEnviar.add(k);
      bombear();
    },
    /** Sends every pending change at once, without waiting: the page is about to unload. */
    despachar() {
      if (corriendo || detenido) return;
      const ops = [];
      for (const k of new Set([...sucias, ...rechazadas])) ops.push(...operaciones(k));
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
