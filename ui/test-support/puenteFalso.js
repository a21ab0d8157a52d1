// A stand-in for the host's command bridge, for the document's unit tests: the host's store
// (texts, and the lists as records with their versions), a backup folder and prepared exports in
// memory, every call recorded, and switches to refuse commands. It answers exactly the commands
// of COMANDOS, with the host's rules: a change of some records names the version it was measured
// against; a request is one transaction.
import { COMANDOS, LISTAS, faltaEn } from '../host/cliente.js';
import * as mapa_ from '../store/mapa.js';
import { setEngine } from '../store/store.js';
import { setHost } from '../host/cliente.js';
import { motorDelHost } from '../shell/arranque.js';

const esLista = (t) => {
  try { return Array.isArray(JSON.parse(t)); } catch { return false; }
};

export function puenteFalso({
  store = {}, archivos = {}, rechaza = () => false, pistas = {}, impresoras = [], directa = true,
} = {}) {
  // key → { texto } or { filas: [{ t: record text, h: moment | null }] }, with its version
  const mapa = new Map();
  let generacion = 1;
  const version = new Map();
  const poner = (k, t) => {
    if (LISTAS.has(k) && esLista(t)) {
      const h = pistas[k] || [];
      mapa.set(k, { filas: JSON.parse(t).map((r, i) => ({ t: JSON.stringify(r), h: h[i] ?? null })) });
    } else {
      mapa.set(k, { texto: t });
    }
    version.set(k, ++generacion);
  };
  for (const [k, t] of Object.entries(store)) poner(k, t);
  const carpeta = new Map(Object.entries(archivos));
  const orden = new Map(); // copy name → when written
  let escritas = 0;
  const descargas = new Map();
  const llamadas = [];
  let enVuelo = 0;
  let maxEnVuelo = 0;

  const textoDe = (e) => (e.texto !== undefined ? e.texto : `[${e.filas.map((f) => f.t).join(',')}]`);
  /** The store as key → text, as the host would write it in a snapshot. */
  const textos = () => Object.fromEntries([...mapa].map(([k, e]) => [k, textoDe(e)]));

  function cargar(parciales = {}) {
    const claves = [];
    for (const [k, e] of mapa) {
      if (e.texto !== undefined) { claves.push({ k, v: version.get(k), t: e.texto }); continue; }
      let hasta = e.filas.length;
      if (parciales[k] !== undefined) {
        hasta = 0;
        e.filas.forEach((f, i) => { if (f.h === null || f.h >= parciales[k]) hasta = i + 1; });
      }
      claves.push({
        k, v: version.get(k), f: e.filas.slice(0, hasta).map((f) => JSON.parse(f.t)), r: e.filas.length - hasta,
        h: e.filas.filter((f) => f.h === null).length,
      });
    }
    return { claves };
  }

  function aplicar(ops) {
    // One transaction: worked on a copy, kept only when every op applies.
    const copia = new Map([...mapa].map(([k, e]) => [k, e.filas ? { filas: [...e.filas] } : { ...e }]));
    const vers = new Map(version);
    const tocadas = {};
    let gen = generacion;
    for (const op of ops) {
      if (!op || typeof op.key !== 'string' || !op.key.startsWith('raruzu_')) throw new Error('clave no permitida');
      const k = op.key;
      const e = copia.get(k);
      if (op.op === 'del') { copia.delete(k); vers.delete(k); tocadas[k] = 0; continue; }
      if (op.op === 'set') {
        if (LISTAS.has(k) && esLista(op.text)) {
          const v = JSON.parse(op.text);
          const h = Array.isArray(op.hints) && op.hints.length === v.length ? op.hints : [];
          copia.set(k, { filas: v.map((r, i) => ({ t: JSON.stringify(r), h: h[i] ?? null })) });
        }
        else copia.set(k, { texto: op.text });
      } else if (op.op === 'rows') {
        copia.set(k, { filas: op.rows.map((t, i) => ({ t, h: (op.hints || [])[i] ?? null })) });
      } else {
        if (op.base !== (vers.get(k) ?? 0) || (e && !e.filas)) throw new Error(`version: "${k}" cambio desde que se leyo`);
        const filas = e ? e.filas : [];
        if (op.op === 'hints') {
          op.hints.forEach((h, i) => { filas[i] = { ...filas[i], h }; });
          tocadas[k] = vers.get(k);
          continue;
        }
        const nuevas = op.rows.map((t, i) => ({ t, h: (op.hints || [])[i] ?? null }));
        if (op.op === 'put') {
          op.at.forEach((i, j) => {
            if (i >= filas.length) throw new Error('posicion fuera de la lista');
            filas[i] = nuevas[j];
          });
        } else if (op.op === 'splice') {
          if (op.at + op.remove > filas.length) throw new Error('rango fuera de la lista');
          filas.splice(op.at, op.remove, ...nuevas);
        } else {
          throw new Error(`operacion desconocida: ${op.op}`);
        }
        copia.set(k, { filas });
      }
      vers.set(k, ++gen);
      tocadas[k] = gen;
    }
    mapa.clear();
    for (const [k, e] of copia) mapa.set(k, e);
    version.clear();
    for (const [k, v] of vers) version.set(k, v);
    generacion = gen;
    return { v: tocadas };
  }

  function escribirCopia(name, contents) {
    carpeta.set(name, contents);
    orden.set(name, ++escritas);
  }

  async function invoke(command, args = {}) {
    llamadas.push({ command, args });
    enVuelo++;
    maxEnVuelo = Math.max(maxEnVuelo, enVuelo);
    try {
      // A few turns of the microtask queue, like a round trip to the host.
      for (let i = 0; i < 3; i++) await Promise.resolve();
      const falta = faltaEn(command, args);
      if (falta) throw Object.assign(new Error(falta), { estado: 409 });
      const r = rechaza(command, args);
      if (r) throw Object.assign(new Error(`rechazado: ${command}`), { estado: typeof r === 'number' ? r : 409 });
      switch (command) {
        case 'store_load': return cargar(args.parciales);
        case 'store_rows': {
          const e = mapa.get(args.key);
          if (!e || !e.filas) throw Object.assign(new Error('no es una lista'), { estado: 409 });
          const f = e.filas.slice(args.from, args.from + args.count);
          return { v: version.get(args.key), f: f.map((x) => JSON.parse(x.t)), r: Math.max(0, e.filas.length - args.from - f.length) };
        }
        case 'store_write':
          try { return aplicar(args.ops); } catch (e) { throw Object.assign(e, { estado: 409 }); }
        case 'store_import':
          return aplicar(Object.entries(args.textos).map(([key, text]) => ({ op: 'set', key, text, hints: (args.pistas || {})[key] }))) && null;
        case 'store_aside': mapa.delete(args.key); return null;
        case 'backup_write': escribirCopia(args.name, args.contents); return null;
        case 'backup_snapshot': {
          const data = { ...textos(), ...(args.extra || {}) };
          const cuerpo = JSON.stringify(data);
          escribirCopia(args.name, `${args.head}${cuerpo.slice(1, -1)}}}`);
          return null;
        }
        case 'backup_read':
          if (!carpeta.has(args.name)) throw Object.assign(new Error('No such file or directory'), { estado: 409 });
          return carpeta.get(args.name);
        case 'backup_list': return [...carpeta.keys()].sort();
        case 'backup_copies':
          return [...carpeta.keys()].sort().sort((a, b) => (orden.get(a) || 0) - (orden.get(b) || 0));
        case 'backup_delete': carpeta.delete(args.name); orden.delete(args.name); return null;
        case 'export_prepare': {
          const t = textos();
          let data = t;
          if (args.claves) {
            data = {};
            for (const k of args.claves) {
              if (!(k in t)) continue;
              if ((args.comoTexto || []).includes(k)) { data[k] = t[k]; continue; }
              let v = null;
              try { v = JSON.parse(t[k]); } catch { /* left out */ }
              if (v !== null) data[k] = v;
            }
          }
          const id = `d${descargas.size + 1}`;
          descargas.set(id, { nombre: args.nombre, texto: JSON.stringify({ ...args.cabecera, data }, null, args.indent) });
          return { url: `/__velk/descarga/${id}`, nombre: args.nombre, bytes: descargas.get(id).texto.length };
        }
        case 'page_release': return null;
        case 'host_info': return { ventana: true, reinicios: 0 };
        // The window's printers: `impresoras` as the system lists them; `directa` false is serve mode.
        case 'printer_list':
          return { directa, impresoras: directa ? impresoras.map((nombre, i) => ({ nombre, predeterminada: i === 0 })) : [] };
        case 'print_page':
          if (directa && !impresoras.includes(args.printer)) {
            throw Object.assign(new Error(`no se encontró la impresora «${args.printer}»`), { estado: 409 });
          }
          return { directa };
        default: throw Object.assign(new Error(`comando desconocido: ${command}`), { estado: 409 });
      }
    } finally {
      enVuelo--;
    }
  }

  return {
    invoke,
    /** What store_load would answer now (every list whole). */
    cargado: () => cargar({}),
    /** key → text, as the host holds it. */
    get textos() { return textos(); },
    mapa: { get: (k) => textos()[k], has: (k) => mapa.has(k), get size() { return mapa.size; } },
    carpeta,
    descargas,
    llamadas,
    comandos: Object.keys(COMANDOS),
    /** The calls of one command, in order. */
    de: (command) => llamadas.filter((l) => l.command === command).map((l) => l.args),
    get maxEnVuelo() { return maxEnVuelo; },
  };
}

/** Starts the page's store on the fake host, as start-up does, without waiting. */
export function instalarPuente(p, win = globalThis.window) {
  const cargado = p.cargado();
  mapa_.vaciar();
  for (const c of cargado.claves) {
    if (Array.isArray(c.f)) mapa_.ponerValor(c.k, c.f);
    else mapa_.ponerTexto(c.k, c.t);
  }
  setEngine(motorDelHost(p.invoke, cargado, win));
  setHost(p);
  return p;
}
