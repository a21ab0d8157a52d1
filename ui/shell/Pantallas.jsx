// What the page shows about the store itself, outside the screens: the start without the bridge,
// the start while another page holds the store, the start on damaged data, the host gone, and
// the screen restarted after a fault of the web view.
import { useEffect, useState } from 'react';
import * as mapa from '../store/mapa.js';
import { AVISO } from '../store/avisos.js';
import { hayHost, invocar, SIN_CONEXION_EVENT, OTRA_PAGINA_EVENT, SIN_SESION_EVENT, ALMACEN_DANADO_EVENT } from '../host/cliente.js';
import { K, nombreDe } from '../store/keys.js';
import { listarCopias, restaurarCopia, copiasVisibles, etiquetaCopia } from '../backup/copias.js';
import { fmt } from '../model/money.js';
import { horaMin, inicioDia } from '../model/fechas.js';
import { nroVenta } from '../model/ventas.js';
import { Card, btnPri, btnSec, ERR, OK } from '../kit/ui.jsx';
import { PinCard } from '../kit/PinCard.jsx';
import { pinDelHost } from '../host/pinHost.js';

const pantalla = {
  position: 'fixed', inset: 0, zIndex: 10000, display: 'flex', alignItems: 'center', justifyContent: 'center',
  padding: 20, background: 'color-mix(in srgb, var(--bg, #0A0E14) 92%, transparent)',
};

function Bloqueo({ children, role = 'alertdialog', encima = false }) {
  return (
    <div style={encima ? { ...pantalla, zIndex: 10010 } : pantalla} role={role} aria-modal="true">
      <Card style={{ maxWidth: 560, padding: 24 }}>{children}</Card>
    </div>
  );
}

const recargar = () => window.location.reload();

export const TXT_COPIAS = {
  buscando: 'Buscando las copias automáticas…',
  sinLista: 'No se pudo leer la lista de copias automáticas.',
  reintentar: 'Reintentar',
};

/**
 * The automatic copies, as the host lists them: null while they are being looked for, an array
 * once known, and a failure said as such (never as "no copies", which would leave starting empty
 * as the only way on), with a way to ask again.
 */
function useCopias(conHost = true) {
  const [copias, setCopias] = useState(conHost ? null : []);
  const [fallo, setFallo] = useState(false);
  const [vuelta, setVuelta] = useState(0);
  useEffect(() => {
    if (!conHost) return undefined;
    let vivo = true;
    setFallo(false);
    listarCopias().then((l) => {
      if (!vivo) return;
      if (l) setCopias(copiasVisibles(l));
      else setFallo(true);
    });
    return () => { vivo = false; };
  }, [vuelta, conHost]);
  return { copias, fallo, buscando: copias === null && !fallo, reintentar: () => setVuelta((n) => n + 1) };
}

function EstadoCopias({ fallo, buscando, reintentar }) {
  if (buscando) return <p role="status" style={{ fontSize: 13.5, margin: '0 0 14px' }}>{TXT_COPIAS.buscando}</p>;
  if (!fallo) return null;
  return (
    <p style={{ fontSize: 13.5, margin: '0 0 14px', color: ERR, display: 'flex', gap: 10, alignItems: 'center' }}>
      {TXT_COPIAS.sinLista}
      <button type="button" style={{ ...btnSec, padding: '4px 10px', fontSize: 12.5 }} onClick={reintentar}>
        {TXT_COPIAS.reintentar}
      </button>
    </p>
  );
}

/** The program's own document without its bridge: nothing is loaded or written while it looks again. */
export function SinPuente() {
  return (
    <Bloqueo role="alert">
      <p style={{ fontSize: 16, fontWeight: 700, margin: 0, lineHeight: 1.5 }}>{AVISO.sinPuente}</p>
    </Bloqueo>
  );
}

export const TXT_SIN_ALMACEN = {
  titulo: 'VELK no puede abrir sus datos',
  nota: 'Por eso no abre la tienda: lo que hicieras ahora no se guardaría. Si el disco está lleno, libera espacio (borra archivos viejos). Luego toca «Reintentar».',
  reintentar: 'Reintentar',
};

/** The store could not be opened at start (a full disk, a folder that cannot be written): said, with its reason. */
export function SinAlmacen({ motivo, alReintentar }) {
  return (
    <Bloqueo role="alert">
      <h1 style={{ fontFamily: 'var(--font-head)', fontSize: 22, margin: '0 0 8px', color: ERR }}>{TXT_SIN_ALMACEN.titulo}</h1>
      <p style={{ fontSize: 14.5, lineHeight: 1.5, margin: '0 0 8px' }}>{TXT_SIN_ALMACEN.nota}</p>
      {motivo && <p style={{ fontSize: 12.5, color: 'var(--text3)', margin: '0 0 14px' }}>{motivo}</p>}
      <button type="button" style={btnPri} onClick={alReintentar}>{TXT_SIN_ALMACEN.reintentar}</button>
    </Bloqueo>
  );
}

/** While another tab holds the store: nothing is loaded or written here. */
export function OtraPagina() {
  return (
    <Bloqueo role="alert">
      <p style={{ fontSize: 16, fontWeight: 700, margin: 0, lineHeight: 1.5 }}>{AVISO.otraPagina}</p>
    </Bloqueo>
  );
}

export const TXT_DANADO = {
  titulo: 'Hay datos dañados',
  nota: (nombres) => `VELK no puede leer ${nombres}. Para no borrarlos, no empieza sobre ellos. Restaura una copia automática, o guarda lo dañado aparte y empieza esa parte de cero.`,
  aparte: 'Guardar lo dañado aparte y empezar esa parte de cero',
  aparteHecho: 'Guardado aparte. VELK se recargará.',
  noSePudo: 'No se pudo',
  copias: 'Copias automáticas',
  restaurar: 'Restaurar',
  pregunta: '¿Restaurar esta copia automática? Se reemplazan los datos actuales y la app se recarga.',
};

/**
 * The start on damaged stored data: restore a copy, or keep the damaged text aside (never lost).
 * Both are the owner's: the PIN is asked first, unless the owner's session is already open.
 */
export function DatosDanados({ claves, conDueno = false }) {
  const lista = useCopias(hayHost());
  const copias = lista.copias || [];
  const [estado, setEstado] = useState('');
  const [dueno, setDueno] = useState(conDueno || !hayHost());
  const [motorPin] = useState(() => (hayHost() ? pinDelHost() : null));
  // Open once the host says so, never on the card's word alone.
  const abrir = async () => {
    let e = null;
    try { e = await motorPin.estado(); } catch { /* below */ }
    if (!e || e.desbloqueada !== true) return false;
    setDueno(true);
    return true;
  };
  const nombres = claves.map((k) => `${nombreDe(k)} ("${k}")`).join(', ');

  const aparte = async () => {
    try {
      for (const key of claves) await invocar('store_aside', { key });
      setEstado(TXT_DANADO.aparteHecho);
      setTimeout(recargar, 900);
    } catch {
      setEstado(TXT_DANADO.noSePudo);
    }
  };
  const restaurar = async (name) => {
    if (!window.confirm(TXT_DANADO.pregunta)) return;
    const error = await restaurarCopia(name, { alTerminar: async () => recargar() });
    if (error) setEstado(error);
  };

  return (
    <Bloqueo role="alert">
      <h1 style={{ fontFamily: 'var(--font-head)', fontSize: 22, margin: '0 0 8px', color: ERR }}>{TXT_DANADO.titulo}</h1>
      <p style={{ fontSize: 14.5, lineHeight: 1.5, margin: '0 0 14px' }}>{TXT_DANADO.nota(nombres)}</p>
      {!dueno && <PinCard motor={motorPin} onUnlock={abrir} crear />}
      {dueno && <EstadoCopias {...lista} />}
      {dueno && copias.length > 0 && (
        <>
          <div style={{ fontWeight: 700, fontSize: 13, marginBottom: 6 }}>{TXT_DANADO.copias}</div>
          <ul style={{ listStyle: 'none', margin: '0 0 14px', padding: 0 }}>
            {copias.map((name) => (
              <li key={name} style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 10,
                padding: '6px 0', borderBottom: '1px solid var(--line)', fontSize: 13.5 }}>
                <span style={{ fontVariantNumeric: 'tabular-nums' }}>{etiquetaCopia(name)}</span>
                <button type="button" style={{ ...btnSec, padding: '5px 10px', fontSize: 12.5 }}
                  onClick={() => restaurar(name)}>{TXT_DANADO.restaurar}</button>
              </li>
            ))}
          </ul>
        </>
      )}
      {dueno && hayHost() && <button type="button" style={btnPri} onClick={aparte}>{TXT_DANADO.aparte}</button>}
      {estado && <div role="status" style={{ marginTop: 10, fontWeight: 600, color: estado === TXT_DANADO.aparteHecho ? OK : ERR }}>{estado}</div>}
    </Bloqueo>
  );
}

export const TXT_ALMACEN = {
  titulo: 'Los datos de VELK están dañados',
  nota: 'VELK no puede leer su archivo de datos, así que no abre la tienda sobre él: no lo borra ni escribe encima. Restaura la copia automática más reciente. El archivo dañado se guarda aparte, entero, por si alguien puede recuperar algo de él.',
  // The host's words when the shop's data are not there, or are another program's file.
  tituloPerdidos: 'Los datos de VELK no están o no son de VELK',
  notaPerdidos: 'Esta carpeta ya guardó una tienda, pero VELK no encuentra sus datos (o encuentra un archivo que no es suyo). No abre una tienda vacía en su lugar ni borra ninguna copia: restaura la copia automática más reciente. Si había un archivo, se guarda aparte, entero.',
  copias: 'Copias automáticas (la más reciente primero)',
  sinCopias: 'No hay copias automáticas en este equipo.',
  restaurar: 'Restaurar',
  pregunta: '¿Restaurar esta copia automática? VELK empieza desde ella y el archivo dañado se guarda aparte.',
  vacia: 'Empezar con la tienda vacía',
  preguntaVacia: '¿Empezar con la tienda vacía? Se pierde lo que no esté en una copia; el archivo dañado se guarda aparte.',
  hecho: (aparte) => (aparte ? `Listo: el archivo dañado quedó guardado como «${aparte}». VELK se recargará.`
    : 'Listo. VELK se recargará.'),
  noSePudo: (por) => `No se pudo: ${por}`,
};

/**
 * The start on a store whose file cannot be read: the newest copies are offered to restore (or an
 * empty store); the host sets the damaged file aside and never writes over it.
 */
export function AlmacenDanado({ motivo }) {
  const lista = useCopias();
  const { copias } = lista;
  const [estado, setEstado] = useState('');
  const [ocupado, setOcupado] = useState(false);
  const perdidos = String(motivo || '').startsWith(TXT_ALMACEN.tituloPerdidos);

  const recuperar = async (pregunta, args) => {
    if (ocupado || !window.confirm(pregunta)) return;
    setOcupado(true);
    try {
      const r = await invocar('store_recover', args);
      setEstado(TXT_ALMACEN.hecho(r && r.aparte));
      setTimeout(recargar, 1500);
    } catch (e) {
      setOcupado(false);
      setEstado(TXT_ALMACEN.noSePudo(String((e && e.message) || e)));
    }
  };

  return (
    <Bloqueo role="alert">
      <h1 style={{ fontFamily: 'var(--font-head)', fontSize: 22, margin: '0 0 8px', color: ERR }}>
        {perdidos ? TXT_ALMACEN.tituloPerdidos : TXT_ALMACEN.titulo}
      </h1>
      <p style={{ fontSize: 14.5, lineHeight: 1.5, margin: '0 0 8px' }}>{perdidos ? TXT_ALMACEN.notaPerdidos : TXT_ALMACEN.nota}</p>
      {motivo && <p style={{ fontSize: 12.5, color: 'var(--text3)', margin: '0 0 14px' }}>{motivo}</p>}
      <EstadoCopias {...lista} />
      {copias && copias.length > 0 && (
        <>
          <div style={{ fontWeight: 700, fontSize: 13, marginBottom: 6 }}>{TXT_ALMACEN.copias}</div>
          <ul aria-label={TXT_ALMACEN.copias} style={{ listStyle: 'none', margin: '0 0 14px', padding: 0 }}>
            {copias.map((name) => (
              <li key={name} style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 10,
                padding: '6px 0', borderBottom: '1px solid var(--line)', fontSize: 13.5 }}>
                <span style={{ fontVariantNumeric: 'tabular-nums' }}>{etiquetaCopia(name)}</span>
                <button type="button" disabled={ocupado} style={{ ...btnSec, padding: '5px 10px', fontSize: 12.5 }}
                  onClick={() => recuperar(TXT_ALMACEN.pregunta, { name })}>{TXT_ALMACEN.restaurar}</button>
              </li>
            ))}
          </ul>
        </>
      )}
      {copias && copias.length === 0 && <p style={{ fontSize: 13.5, margin: '0 0 14px' }}>{TXT_ALMACEN.sinCopias}</p>}
      {/* Not before the copies are known: starting empty is the last way on, never the first one seen. */}
      <button type="button" disabled={ocupado || lista.buscando} style={copias && copias.length === 0 ? btnPri : btnSec}
        onClick={() => recuperar(TXT_ALMACEN.preguntaVacia, {})}>{TXT_ALMACEN.vacia}</button>
      {estado && <div role="status" style={{ marginTop: 10, fontWeight: 600 }}>{estado}</div>}
    </Bloqueo>
  );
}

const VISTOS = 'velk-reinicios-vistos';

/** One line about the newest stored sale, so the cashier knows whether the last one was saved. */
export function lineaUltimaVenta(ventas, now) {
  const v = Array.isArray(ventas) ? ventas[0] : null;
  if (!v || !(Number(v.ts) >= inicioDia(now))) return AVISO.sinVentasHoy;
  return AVISO.ultimaVenta(nroVenta(v.id), fmt(v.total), horaMin(v.ts));
}

/**
 * Notices over the whole program: the host stopped answering, another page took the store, the
 * program restarted since this page was opened (its session gone), and, after the web view's
 * process died and the page was loaded again, which sale was stored last.
 */
/** How often a page whose session is gone looks whether the browser can open the program again. */
export const SESION_REINTENTO_MS = 2000;

/**
 * Whether the page's own address opens again: once the browser holds a session of the running
 * program (the cashier opened its new address, in this tab's browser), a reload brings this page
 * back onto it. Nothing of the host's is asked; a failure is "not yet".
 */
export async function sePuedeVolver(win = window) {
  try {
    const r = await win.fetch(`${win.location.origin}/`, { method: 'HEAD', cache: 'no-store', credentials: 'same-origin' });
    return r.ok;
  } catch {
    return false;
  }
}

export function AvisosHost({ volverCadaMs = SESION_REINTENTO_MS } = {}) {
  const [bloqueo, setBloqueo] = useState(null);
  const [reinicio, setReinicio] = useState(null);
  const [sinSesion, setSinSesion] = useState(false);

  // The program restarted since this page was opened: it can store nothing more. It reloads itself
  // as soon as the browser can open the program again.
  useEffect(() => {
    if (!sinSesion) return undefined;
    let vivo = true;
    let timer = null;
    const mirar = async () => {
      if (!vivo) return;
      if (await sePuedeVolver(window)) { if (vivo) window.location.reload(); return; }
      if (vivo) timer = setTimeout(mirar, volverCadaMs);
    };
    timer = setTimeout(mirar, volverCadaMs);
    return () => { vivo = false; clearTimeout(timer); };
  }, [sinSesion, volverCadaMs]);

  useEffect(() => {
    const sinConexion = () => setBloqueo((b) => b || AVISO.sinConexion);
    const otra = () => setBloqueo((b) => (b === AVISO.sinSesion ? b : AVISO.desplazada));
    const reiniciado = () => {
      setBloqueo(AVISO.sinSesion);
      setSinSesion(true);
    };
    window.addEventListener(SIN_CONEXION_EVENT, sinConexion);
    window.addEventListener(OTRA_PAGINA_EVENT, otra);
    window.addEventListener(SIN_SESION_EVENT, reiniciado);
    // Nothing more can be kept in a damaged store: the page starts again on the screen that says so.
    const danado = () => window.location.reload();
    window.addEventListener(ALMACEN_DANADO_EVENT, danado);
    if (hayHost()) {
      invocar('host_info', {}).then((info) => {
        const n = Number(info && info.reinicios) || 0;
        let vistos = 0;
        try { vistos = Number(window.sessionStorage.getItem(VISTOS)) || 0; } catch { /* none */ }
        if (n > vistos) {
          try { window.sessionStorage.setItem(VISTOS, String(n)); } catch { /* shown again next time */ }
          setReinicio(`${AVISO.reiniciada} ${lineaUltimaVenta(mapa.valor(K.ventas, []), Date.now())}`);
        }
      }).catch(() => {});
    }
    return () => {
      window.removeEventListener(SIN_CONEXION_EVENT, sinConexion);
      window.removeEventListener(OTRA_PAGINA_EVENT, otra);
      window.removeEventListener(SIN_SESION_EVENT, reiniciado);
      window.removeEventListener(ALMACEN_DANADO_EVENT, danado);
    };
  }, []);

  return (
    <>
      {reinicio && (
        <div role="status" style={{ position: 'fixed', left: '50%', bottom: 18, transform: 'translateX(-50%)', zIndex: 9000,
          background: 'var(--card)', border: '1px solid var(--line2)', borderRadius: 12, boxShadow: 'var(--sh2)',
          padding: '10px 14px', display: 'flex', gap: 12, alignItems: 'center', fontSize: 14, maxWidth: 'calc(100vw - 40px)' }}>
          <span>{reinicio}</span>
          <button type="button" style={{ ...btnSec, padding: '4px 10px' }} onClick={() => setReinicio(null)}>OK</button>
        </div>
      )}
      {bloqueo && (
        // A page whose session is gone is covered whole, the sale's own notices included: it must
        // not be charged in.
        <Bloqueo encima={bloqueo === AVISO.sinSesion}>
          <p style={{ fontSize: 16, fontWeight: 700, margin: '0 0 14px', lineHeight: 1.5 }}>{bloqueo}</p>
          {bloqueo === AVISO.sinConexion && <button type="button" style={btnPri} onClick={recargar}>{AVISO.reintentar}</button>}
        </Bloqueo>
      )}
    </>
  );
}
