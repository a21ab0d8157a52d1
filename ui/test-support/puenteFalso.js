// A stand-in for the host's command bridge, for the document's unit tests: the host's store
// (texts, and the lists as records with their versions), a backup folder and prepared exports in
// memory, every call recorded, and switches to refuse commands. It answers exactly the commands
// of COMANDOS and applies exactly the host's write operations, with the host's rules: a change of
// some records names the version it was measured against; a request is one transaction. The host
// runs the same table of command cases (host/tests/fixtures/command_cases.json), so both answer
// alike.
import { CAJA_ESCRIBE, FALLOS, LISTAS, OCULTAS_A_LA_CAJA, TIPOS, desajuste, faltaEn } from '../host/cliente.js';
import * as mapa_ from '../store/mapa.js';
import { setEngine } from '../store/store.js';
import { invocar, setHost } from '../host/cliente.js';
import { motorDelHost } from '../shell/arranque.js';
import { revisarTexto } from '../backup/respaldo.js';
import { textoUtf8 } from '../backup/importar.js';
import { esPinPlano, leerHash, pinLocal } from '../model/pin.js';
import { n0 } from '../model/catalogo.js';

/** The keys the host keeps for itself: the page's load never sees them, its writes never reach them. */
export const CLAVES_DEL_HOST = Object.freeze(['raruzu_pin', 'raruzu_pinintentos']);
const delHost = (k) => CLAVES_DEL_HOST.includes(k);
const pinGuardable = (t) => typeof t === 'string' && (esPinPlano(t) || leerHash(t) !== null);

const K_VENTAS = 'raruzu_ventas';
const K_PRODUCTOS = 'raruzu_productos';

/** The commands only the owner may run: refused, as by the host, to a page without the owner's session. */
export const DEL_DUENO = Object.freeze(['store_import', 'store_aside', 'photo_put', 'import_check', 'import_apply',
  'import_drop', 'backup_write', 'backup_read', 'backup_delete', 'export_prepare']);
const SOLO_DUENO = 'Solo el dueño puede hacerlo: entra con el PIN del dueño.';
const sinDerecho = (texto = SOLO_DUENO) => fallo(texto, FALLOS.sinDerecho);
const oculta = (k) => OCULTAS_A_LA_CAJA.includes(k);
/** The copies the host keeps, and how their names begin. */
const COPIAS_GUARDADAS = 15;
const PREFIJO_COPIA = 'velk-tienda-';

/** A value's JSON with its members in name order, so two records compare by what they hold. */
function canonico(v) {
  if (Array.isArray(v)) return `[${v.map(canonico).join(',')}]`;
  if (v !== null && typeof v === 'object') {
    return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${canonico(v[k])}`).join(',')}}`;
  }
  return JSON.stringify(v);
}

/** Whether `despues` is the product `antes` with nothing changed but its variants' stock, and that only lowered. */
function soloBajaStock(antes, despues) {
  let a;
  let d;
  try { a = JSON.parse(antes); d = JSON.parse(despues); } catch { return false; }
  if (!TIPOS.object(a) || !TIPOS.object(d)) return false;
  if ((a.variants === undefined) !== (d.variants === undefined)) return false;
  if (Array.isArray(a.variants) && Array.isArray(d.variants) && a.variants.length === d.variants.length) {
    const va = a.variants.map((x) => x);
    const vd = d.variants.map((x) => x);
    for (let i = 0; i < va.length; i++) {
      if (!TIPOS.object(va[i]) || !TIPOS.object(vd[i])) continue;
      if (n0(vd[i].stock) > n0(va[i].stock)) return false;
      const { stock: s1, ...x } = va[i];
      const { stock: s2, ...y } = vd[i];
      va[i] = x;
      vd[i] = y;
    }
    a = { ...a, variants: va };
    d = { ...d, variants: vd };
  }
  return canonico(a) === canonico(d);
}

const esLista = (t) => {
  try { return Array.isArray(JSON.parse(t)); } catch { return false; }
};

// A refusal names its kind (one of FALLOS), as the host's answer does.
const fallo = (texto, tipo) => Object.assign(new Error(texto), { tipo });
const rechazo = (texto) => fallo(texto, FALLOS.rechazado);

/** A record's moment as the host keeps it: a finite number, or none. */
const momento = (h) => (TIPOS.number(h) ? h : null);

/** The records an operation brings, each one JSON text, with their moments. */
function registros(op) {
  return op.rows.map((t, i) => {
    if (typeof t !== 'string') throw rechazo('un registro no es un texto');
    try { JSON.parse(t); } catch { throw rechazo('un registro no es JSON valido'); }
    return { t, h: momento((op.hints || [])[i]) };
  });
}

const esEntero = (v) => TIPOS.count(v);

/** A sale's record as the host reads it: one JSON record with a whole "id" from 0. */
function leerVenta(texto) {
  let v;
  try { v = JSON.parse(texto); } catch { throw rechazo('la venta no es JSON valido'); }
  if (!TIPOS.object(v) || !esEntero(v.id)) throw rechazo('la venta no tiene un "id" entero');
  return v;
}

/**
 * What a sale takes from one product record, by the page's rule: each variant takes the first of
 * the product's lines with exactly its size and colour, and loses its units, never below 0.
 * Answers [{ variante, antes, despues }] and the record after it.
 */
function venderDe(p, lineas) {
  const suyas = lineas.filter((l) => l.productId === p.id);
  if (suyas.length === 0 || !Array.isArray(p.variants)) return { cambios: [], registro: p };
  const cambios = [];
  const variants = p.variants.map((x, j) => {
    if (!TIPOS.object(x)) return x;
    const l = suyas.find((it) => it.talla === x.talla && it.color === x.color);
    if (!l) return x;
    const despues = Math.max(0, n0(x.stock) - l.qty);
    cambios.push({ variante: j, antes: x.stock, despues });
    return { ...x, stock: despues };
  });
  return { cambios, registro: { ...p, variants } };
}

/**
 * The store's write operations: the fields of each (as the host declares them) and what each
 * does to the store within a batch `t` (see aplicar in puenteFalso).
 */
export const OPERACIONES = Object.freeze({
  set: {
    campos: { key: 'text', text: 'text', 'hints?': 'list' },
    aplicar(t, op) {
      if (!(LISTAS.has(op.key) && esLista(op.text))) return t.poner(op.key, { texto: op.text });
      const v = JSON.parse(op.text);
      const h = op.hints && op.hints.length === v.length ? op.hints : [];
      return t.poner(op.key, { filas: v.map((r, i) => ({ t: JSON.stringify(r), h: momento(h[i]) })) });
    },
  },
  del: {
    campos: { key: 'text' },
    aplicar(t, op) { t.quitar(op.key); },
  },
  rows: {
    campos: { key: 'text', rows: 'list', 'hints?': 'list' },
    aplicar(t, op) {
      if (!LISTAS.has(op.key)) throw rechazo(`"${op.key}" no es una lista`);
      t.poner(op.key, { filas: registros(op) });
    },
  },
  put: {
    campos: { key: 'text', base: 'count', at: 'list', rows: 'list', 'hints?': 'list' },
    aplicar(t, op) {
      const filas = t.medida(op);
      const nuevas = registros(op);
      if (op.at.length !== nuevas.length) throw rechazo('"at" no cuadra con "rows"');
      op.at.forEach((i, j) => {
        if (!TIPOS.count(i) || i >= filas.length) throw rechazo('posicion fuera de la lista');
        filas[i] = nuevas[j];
      });
      t.poner(op.key, { filas });
    },
  },
  splice: {
    campos: { key: 'text', base: 'count', at: 'count', remove: 'count', rows: 'list', 'hints?': 'list' },
    aplicar(t, op) {
      const filas = t.medida(op);
      const nuevas = registros(op);
      if (op.at > filas.length || op.remove > filas.length - op.at) throw rechazo('rango fuera de la lista');
      filas.splice(op.at, op.remove, ...nuevas);
      t.poner(op.key, { filas });
    },
  },
  // Moments for the first records of a list stored before they were kept (the others keep
  // theirs): the version stays.
  hints: {
    campos: { key: 'text', base: 'count', hints: 'list' },
    aplicar(t, op) {
      const filas = t.medida(op);
      if (op.hints.length > filas.length) throw rechazo('"hints" no cuadra con la lista');
      t.conservar(op.key, filas.map((f, i) => (i < op.hints.length ? { ...f, h: momento(op.hints[i]) } : f)));
    },
  },
});

export function puenteFalso({
  store = {}, archivos = {}, rechaza = () => false, pistas = {}, impresoras = [], directa = true, duenoDentro = false,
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
  // The file an import checked and keeps until it is written: { id, textos }.
  let revisada = null;
  let importaciones = 0;
  // How far the store had changed when the last copy was written (the host's copy policy, with
  // no pause: the fake's copies are instant).
  let copiadaEn = null;
  const orden = new Map(); // copy name → when written
  let escritas = 0;
  const descargas = new Map();
  const llamadas = [];
  let enVuelo = 0;
  let maxEnVuelo = 0;

  const textoDe = (e) => (e.texto !== undefined ? e.texto : `[${e.filas.map((f) => f.t).join(',')}]`);
  /** The store as key → text, as the host would write it in a snapshot. */
  const textos = () => Object.fromEntries([...mapa].map(([k, e]) => [k, textoDe(e)]));

  function cargar(parciales = {}, { solo = null, ocultar = false } = {}) {
    const claves = [];
    for (const [k, e] of mapa) {
      if (delHost(k) || (solo && !solo.includes(k))) continue;
      if (ocultar && oculta(k)) { claves.push({ k, v: version.get(k), oculta: true }); continue; }
      if (e.texto !== undefined) { claves.push({ k, v: version.get(k), t: e.texto }); continue; }
      let hasta = e.filas.length;
      if (parciales[k] !== undefined) {
        // The front: up to the last recent record or one without a moment, and at least the newest.
        hasta = Math.min(1, e.filas.length);
        e.filas.forEach((f, i) => { if (f.h === null || f.h >= parciales[k]) hasta = i + 1; });
      }
      claves.push({
        k, v: version.get(k), f: e.filas.slice(0, hasta).map((f) => JSON.parse(f.t)), r: e.filas.length - hasta,
        h: e.filas.filter((f) => f.h === null).length,
      });
    }
    return { claves };
  }

  /**
   * Whether a page without the owner's session may make `op` on the store as the batch left it
   * (`copia`, `vers`): the host's cashier's table. A change that fails anyway goes on to fail.
   */
  function cajaPuede(copia, vers, op) {
    if (oculta(op.key)) return false;
    if (op.op === 'hints') return true;
    const e = copia.get(op.key);
    if (!e && (op.op === 'set' || op.op === 'rows')) return true;
    const como = CAJA_ESCRIBE[op.key];
    if (como === 'any') return op.op === 'set' || op.op === 'del';
    if (como === 'front') return op.op === 'splice' && op.at === 0 && op.remove === 0;
    if (como !== 'stock' || op.op !== 'put') return false;
    if (op.base !== (vers.get(op.key) ?? 0) || !e || !e.filas || op.at.length !== op.rows.length) return true;
    return op.at.every((i, j) => !TIPOS.count(i) || i >= e.filas.length || typeof op.rows[j] !== 'string'
      || soloBajaStock(e.filas[i].t, op.rows[j]));
  }

  /** A batch of write operations: worked on a copy, kept only when every one applies. */
  function aplicar(ops, { cajero = false } = {}) {
    const copia = new Map([...mapa].map(([k, e]) => [k, e.filas ? { filas: [...e.filas] } : { ...e }]));
    const vers = new Map(version);
    const tocadas = {};
    let gen = generacion;
    const t = {
      poner(k, e) { copia.set(k, e); vers.set(k, ++gen); tocadas[k] = gen; },
      quitar(k) { copia.delete(k); vers.delete(k); tocadas[k] = 0; ++gen; },
      conservar(k, filas) {
        if (copia.has(k)) copia.set(k, { filas });
        tocadas[k] = vers.get(k) ?? 0;
      },
      // The records of the list `op` changes, when it was measured against the list's present
      // version, or against the one it had when the batch began once the batch changed it (each
      // change of a request measured on the list as the ones before it left it).
      medida(op) {
        const k = op.key;
        if (!LISTAS.has(k)) throw rechazo(`"${k}" no es una lista`);
        const e = copia.get(k);
        const base = k in tocadas && op.base === (version.get(k) ?? 0) ? (vers.get(k) ?? 0) : op.base;
        if (base !== (vers.get(k) ?? 0) || (e && !e.filas)) {
          throw fallo(`version: "${k}" cambio desde que se leyo`, FALLOS.conflicto);
        }
        return e ? [...e.filas] : [];
      },
    };
    for (const op of ops) {
      if (!TIPOS.object(op)) throw rechazo('operacion invalida');
      if (typeof op.op !== 'string') throw rechazo('operacion invalida: falta "op"');
      const o = Object.prototype.hasOwnProperty.call(OPERACIONES, op.op) ? OPERACIONES[op.op] : null;
      if (!o) throw rechazo(`operacion desconocida: ${op.op}`);
      const d = desajuste(o.campos, op);
      if (d) throw rechazo(`operacion invalida (${op.op}): "${d.nombre}"`);
      if (!op.key.startsWith('raruzu_')) throw rechazo('clave no permitida');
      if (cajero && !cajaPuede(copia, vers, op)) throw sinDerecho(`Solo el dueño cambia "${op.key}": entra con el PIN del dueño.`);
      o.aplicar(t, op);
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

  /** After the copy `escrita`: the oldest beyond the fifteen kept go (never another program's file). */
  function podar(escrita) {
    const viejas = [...carpeta.keys()].filter((n) => n.startsWith(PREFIJO_COPIA) && n !== escrita)
      .sort().sort((x, y) => (orden.get(x) || 0) - (orden.get(y) || 0));
    for (const n of viejas.slice(0, Math.max(0, viejas.length - (COPIAS_GUARDADAS - 1)))) {
      carpeta.delete(n);
      orden.delete(n);
    }
  }

  // When this host began: sales of a page before it were rung before it started.
  const inicioDelHost = Date.now();

  // Sale id → { guardada, abierta, texto, registro }, as the host keeps the sales a page sent
  // (`registro`: the text of the sale stored under that id).
  const enviadas = new Map();

  /** sale_record: the sale at the front and its stock taken, once per id, all or nothing. */
  function registrarVenta(a) {
    const venta = leerVenta(a.venta);
    const lineas = a.stock.map((l) => {
      if (!TIPOS.object(l)) throw rechazo('una linea de stock no es un registro');
      if (!TIPOS.number(l.qty)) throw rechazo('una linea de stock no tiene "qty" numerico');
      return l;
    });
    if (!a.at.every(esEntero)) throw rechazo('"at" no es una lista de posiciones');
    const antes = enviadas.get(venta.id);
    const yaGuardada = !!(antes && antes.guardada);
    if (yaGuardada && antes.registro !== undefined && antes.registro !== a.venta) {
      throw fallo(`otra venta con el numero ${venta.id} ya esta guardada`, FALLOS.conflicto);
    }
    const productos = mapa.get(K_PRODUCTOS);
    const ventas = mapa.get(K_VENTAS);
    if (!yaGuardada && ventas && !ventas.filas) throw rechazo('"raruzu_ventas" no es una lista');
    const stock = [];
    let filas = null;
    if (productos && productos.filas && lineas.length) {
      filas = [...productos.filas];
      filas.forEach((f, i) => {
        const { cambios, registro } = venderDe(JSON.parse(f.t), lineas);
        for (const c of cambios) {
          if (!yaGuardada) stock.push({ at: i, variante: c.variante, stock: c.despues });
          else if (c.antes !== undefined) stock.push({ at: i, variante: c.variante, stock: c.antes });
        }
        if (cambios.length) filas[i] = { ...f, t: JSON.stringify(registro) };
      });
    }
    if (!yaGuardada) {
      mapa.set(K_VENTAS, { filas: [{ t: a.venta, h: momento(venta.ts) }, ...(ventas ? ventas.filas : [])] });
      version.set(K_VENTAS, ++generacion);
      if (stock.length) {
        mapa.set(K_PRODUCTOS, { filas });
        version.set(K_PRODUCTOS, ++generacion);
      }
      enviadas.set(venta.id, { guardada: true, abierta: true, texto: antes ? antes.texto : null, registro: a.venta });
    }
    return { nueva: !yaGuardada, v: { [K_VENTAS]: version.get(K_VENTAS) ?? 0, [K_PRODUCTOS]: version.get(K_PRODUCTOS) ?? 0 }, stock };
  }

  const estadoVenta = (id, e) => ({ id, guardada: !!(e && e.guardada), abierta: !!(e && e.abierta),
    venta: e && e.abierta && e.texto ? JSON.parse(e.texto) : null });

  const clavePropia = (k) => {
    if (!k.startsWith('raruzu_')) throw rechazo(`clave no permitida: "${k}"`);
  };
  const escribible = (k) => {
    if (delHost(k)) throw rechazo(`"${k}" la guarda el programa: la pagina no la escribe`);
  };

  // The owner PIN as the host keeps it, for the one page this bridge serves (`duenoDentro`: the
  // page has already proven it, as on the owner's screens).
  let desbloqueada = duenoDentro;
  let intentos = null;
  const pin = pinLocal({
    guardado: {
      leer: () => (mapa.get('raruzu_pin') || {}).texto ?? null,
      guardar: (t) => { mapa.set('raruzu_pin', { texto: t }); version.set('raruzu_pin', ++generacion); },
    },
    intentos: { leer: () => intentos, guardar: (t) => { intentos = t; } },
    // Light hashing: the tests check what is answered, not how long a guesser needs.
    iteraciones: 1000,
  });
  const abrir = (r) => { if (r.ok) desbloqueada = true; return r; };

  /** What the host answers to each command. */
  const respuestas = {
    store_load: (a) => cargar(a.parciales, { solo: a.claves || null, ocultar: !desbloqueada }),
    store_rows: (a) => {
      clavePropia(a.key);
      if (oculta(a.key) && !desbloqueada) throw sinDerecho();
      const e = mapa.get(a.key);
      if (!e || !e.filas) throw rechazo(`"${a.key}" no es una lista`);
      const f = e.filas.slice(a.from, a.from + a.count);
      return { v: version.get(a.key), f: f.map((x) => JSON.parse(x.t)), r: Math.max(0, e.filas.length - a.from - f.length) };
    },
    store_period: (a) => {
      clavePropia(a.key);
      if (oculta(a.key) && !desbloqueada) throw sinDerecho();
      const e = mapa.get(a.key);
      if (!e || !e.filas) throw rechazo(`"${a.key}" no es una lista`);
      const f = [];
      const i = [];
      let r = 0;
      e.filas.forEach((x, n) => {
        if (n < a.from || x.h === null || !(x.h >= a.desde && x.h < a.hasta)) return;
        if (f.length < a.count) {
          f.push(JSON.parse(x.t));
          i.push(n);
        } else r += 1;
      });
      return { v: version.get(a.key), f, i, r };
    },
    store_write: (a) => {
      for (const op of a.ops) if (op && typeof op.key === 'string') escribible(op.key);
      return aplicar(a.ops, { cajero: !desbloqueada });
    },
    store_import: (a) => {
      const pistasDe = a.pistas || {};
      // The PIN comes in only from a page that proved it, and only as a PIN.
      const entran = Object.entries(a.textos).filter(([key, text]) => (
        key === 'raruzu_pin' ? desbloqueada && pinGuardable(text) : !delHost(key)));
      aplicar(entran.map(([key, text]) => (
        { op: 'set', key, text, hints: Array.isArray(pistasDe[key]) ? pistasDe[key] : undefined })));
      return null;
    },
    store_aside: (a) => { clavePropia(a.key); escribible(a.key); if (mapa.delete(a.key)) generacion++; return null; },
    // Photos stay inline here: the reference is the photo itself.
    photo_put: (a) => {
      if (!/^data:image\/(jpeg|png|gif|webp);base64,[A-Za-z0-9+/]+=*$/.test(a.foto)) throw rechazo('foto invalida');
      return { ref: a.foto };
    },
    // The page's own checks of a file (the host applies the same declaration to the bytes).
    import_check: async (a) => {
      if (a.formato !== 'crudo' && a.formato !== 'registros') throw rechazo('formato de importacion desconocido');
      if ((a.archivo === undefined) === (a.copia === undefined)) throw rechazo('"archivo" o "copia", uno de los dos');
      revisada = null;
      let texto;
      if (a.copia !== undefined) {
        if (!carpeta.has(a.copia)) throw rechazo('no se pudo leer la copia');
        texto = carpeta.get(a.copia);
      } else {
        texto = await textoUtf8(a.archivo);
        if (texto === null) return { rechazo: { motivo: 'utf8' } };
      }
      const r = revisarTexto(texto, a.formato, a.formas);
      if (r.rechazo) return r;
      // Each record's moment goes in with it, as the host takes it from the declared member.
      const momentos = (v) => (Array.isArray(v) ? v.map((x) => momento(x && x[a.formas.momento])) : undefined);
      revisada = { id: `i${++importaciones}`, ops: r.entradas.map((e) => ({ op: 'set', key: e.key, text: e.texto, hints: momentos(e.valor) })) };
      const registros = r.entradas.reduce((n, e) => n + (LISTAS.has(e.key) && Array.isArray(e.valor) ? e.valor.length : 0), 0);
      const respuesta = { id: revisada.id, fecha: r.fecha ?? null, claves: r.entradas.length, registros };
      // It would put in another PIN: said, as the host says it.
      const suPin = r.entradas.find((e) => e.key === 'raruzu_pin');
      if (suPin && desbloqueada && pinGuardable(suPin.texto) && suPin.texto !== ((mapa.get('raruzu_pin') || {}).texto ?? null)) {
        respuesta.pin = true;
      }
      return respuesta;
    },
    import_apply: (a) => {
      if (!revisada || revisada.id !== a.id) throw rechazo('no hay una importacion revisada con ese nombre');
      const { ops } = revisada;
      revisada = null;
      // The same rule for the PIN as a restore's.
      aplicar(ops.filter(({ key, text }) => (key === 'raruzu_pin' ? desbloqueada && pinGuardable(text) : !delHost(key))));
      return null;
    },
    import_drop: (a) => { if (revisada && revisada.id === a.id) revisada = null; return null; },
    import_progress: () => ({ fase: '', hecho: 0, total: 0 }),
    sale_record: registrarVenta,
    sale_announce: (a) => {
      const { id } = leerVenta(a.venta);
      enviadas.set(id, { ...enviadas.get(id), abierta: true, texto: a.venta });
      return null;
    },
    sale_settle: (a) => {
      const e = enviadas.get(a.id);
      if (e && !e.guardada) enviadas.delete(a.id);
      else if (e) enviadas.set(a.id, { ...e, guardada: true, abierta: false, texto: null });
      return null;
    },
    sale_status: (a) => ({
      ventas: a.id !== undefined ? [estadoVenta(a.id, enviadas.get(a.id))]
        : [...enviadas].filter(([, e]) => e.abierta).sort(([x], [y]) => x - y).map(([id, e]) => estadoVenta(id, e)),
    }),
    backup_write: (a) => { escribirCopia(a.name, a.contents); return null; },
    backup_snapshot: (a) => {
      if (a.cuando !== undefined && !['siempre', 'cambios', 'auto'].includes(a.cuando)) throw rechazo('"cuando" invalido');
      if (!desbloqueada) {
        // The cashier's copies: none of the page's texts it could not store.
        for (const k of Object.keys(a.extra || {})) {
          if (CAJA_ESCRIBE[k] === 'any' || (!oculta(k) && !mapa.has(k))) continue;
          throw sinDerecho(`una copia con "${k}" de la página la escribe solo el dueño`);
        }
      }
      const cambios = !!a.extra || copiadaEn !== generacion;
      if (a.cuando !== undefined && a.cuando !== 'siempre' && !cambios) return { escrita: false, esperaMs: 0 };
      const data = { ...textos(), ...(a.extra || {}) };
      const cuerpo = JSON.stringify(data);
      escribirCopia(a.name, `${a.head}${cuerpo.slice(1, -1)}}}`);
      podar(a.name);
      copiadaEn = generacion;
      return { escrita: true, bytes: cuerpo.length };
    },
    backup_read: (a) => {
      if (!carpeta.has(a.name)) throw rechazo('No such file or directory');
      return carpeta.get(a.name);
    },
    backup_list: () => [...carpeta.keys()].sort(),
    backup_copies: () => [...carpeta.keys()].sort().sort((x, y) => (orden.get(x) || 0) - (orden.get(y) || 0)),
    // This store's file is never damaged: there is nothing to recover.
    store_recover: () => { throw rechazo('el almacén no está dañado'); },
    backup_delete: (a) => { carpeta.delete(a.name); orden.delete(a.name); return null; },
    export_prepare: (a) => {
      const t = textos();
      let data = t;
      if (a.claves) {
        data = {};
        for (const k of a.claves) {
          if (!(k in t)) continue;
          if ((a.comoTexto || []).includes(k)) { data[k] = t[k]; continue; }
          let v = null;
          try { v = JSON.parse(t[k]); } catch { /* left out */ }
          if (v !== null) data[k] = v;
        }
      }
      const id = `d${descargas.size + 1}`;
      descargas.set(id, { nombre: a.nombre, texto: JSON.stringify({ ...a.cabecera, data }, null, a.indent) });
      return { url: `/__velk/descarga/${id}`, nombre: a.nombre, bytes: descargas.get(id).texto.length };
    },
    page_release: () => { desbloqueada = false; return null; },
    // The one page here always holds the store; the host would hold this answer a while.
    page_hold: () => ({ relevo: null }),
    host_info: () => ({ ventana: true, reinicios: 0, inicio: inicioDelHost }),
    pin_state: async () => ({ ...(await pin.estado()), desbloqueada }),
    pin_check: async (a) => abrir(await pin.comprobar(a.pin)),
    pin_set: async (a) => {
      if (!esPinPlano(a.pin)) throw rechazo('La clave debe tener de 4 a 6 números.');
      return abrir(await pin.cambiar(a.pin, a.actual));
    },
    pin_lock: () => { desbloqueada = false; return null; },
    // The window's printers: `impresoras` as the system lists them; `directa` false is serve mode.
    printer_list: () => ({ directa, impresoras: directa ? impresoras.map((nombre, i) => ({ nombre, predeterminada: i === 0 })) : [] }),
    print_page: (a) => {
      if (directa && !impresoras.includes(a.printer)) throw rechazo(`no se encontró la impresora «${a.printer}»`);
      return { directa };
    },
  };

  async function invoke(command, args = {}) {
    llamadas.push({ command, args });
    enVuelo++;
    maxEnVuelo = Math.max(maxEnVuelo, enVuelo);
    try {
      // A few turns of the microtask queue, like a round trip to the host.
      for (let i = 0; i < 3; i++) await Promise.resolve();
      const falta = faltaEn(command, args);
      if (falta) throw rechazo(falta);
      // `rechaza` answers true (refused) or the kind of refusal.
      const r = rechaza(command, args);
      if (r) throw fallo(`rechazado: ${command}`, typeof r === 'string' ? r : FALLOS.rechazado);
      if (DEL_DUENO.includes(command) && !desbloqueada) throw sinDerecho();
      return await respuestas[command](args);
    } catch (e) {
      // Whatever else goes wrong in a command is the host refusing it.
      if (e instanceof Error && e.tipo === undefined) e.tipo = FALLOS.rechazado;
      throw e;
    } finally {
      enVuelo--;
    }
  }

  return {
    invoke,
    /**
     * What store_load would answer the page now: every list whole, or from the moments `parciales`
     * gives; the owner's books only with the session.
     */
    cargado: (parciales = {}) => cargar(parciales, { ocultar: !desbloqueada }),
    /** key → text, as the host holds it. */
    get textos() { return textos(); },
    mapa: { get: (k) => textos()[k], has: (k) => mapa.has(k), get size() { return mapa.size; } },
    carpeta,
    descargas,
    llamadas,
    /** The commands this bridge answers. */
    comandos: Object.keys(respuestas),
    /** Whether the page holds the owner's session here. */
    get desbloqueada() { return desbloqueada; },
    /** The owner's session runs out, as the host's does after a while without the owner. */
    caducar() { desbloqueada = false; },
    /** The calls of one command, in order. */
    de: (command) => llamadas.filter((l) => l.command === command).map((l) => l.args),
    get maxEnVuelo() { return maxEnVuelo; },
  };
}

/**
 * Starts the page's store on the fake host, as start-up does (through the page's client), without
 * waiting: every list whole, or with `parciales` the long lists from those moments on.
 */
export function instalarPuente(p, win = globalThis.window, { parciales = {} } = {}) {
  const cargado = p.cargado(parciales);
  mapa_.vaciar();
  for (const c of cargado.claves) {
    if (c.oculta) mapa_.ocultar(c.k);
    else if (Array.isArray(c.f)) mapa_.ponerValor(c.k, c.f);
    else mapa_.ponerTexto(c.k, c.t);
  }
  setHost(p);
  setEngine(motorDelHost(invocar, cargado, win, parciales));
  return p;
}
