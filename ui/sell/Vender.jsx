// The cashier's screen: find or scan products, fill the cart within stock, take the payment.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { EMOJI_DEFECTO, ORIGENES, ORIGEN_ICONO, stockOf, tieneColor, vLabel } from '../model/catalogo.js';
import { bolsaCobrable, bolsaDeCosto, precioBolsa } from '../model/cargos.js';
import { bs, fmt, menosUsd, payName, usd } from '../model/money.js';
import { leerCampo, montoDanado, TXT_DANADO } from '../model/numero.js';
import { nItemsTxt, nroVenta, unidadesVenta } from '../model/ventas.js';
import { PayPick } from '../kit/PayPick.jsx';
import { AvisoCampo, NumeroCorto } from '../kit/CampoNumero.jsx';
import { Icon } from '../kit/Icon.jsx';
import { AMBER, Card, ERR, H, Modal, OK, btnPri, btnSec, inp, lab } from '../kit/ui.jsx';
import { useVentana } from '../kit/ventana.js';
import { agregarUnidad, cambiarQty, chipsCategorias, filtrarProductos, libres, quitarLinea, resolverEscaneo,
  TODAS, unidadesCarrito } from './carrito.js';
import { cambioEfectivo, CHECKOUT_INICIAL, checkoutTrasVenta, efectivoDebido, puedeCobrar, textoPago,
  totales, valoresRecibo } from './checkout.js';
import { cerrarVenta, consultarVenta, guardarVenta, registrarVenta } from './acciones.js';
import { fotoDeProducto } from '../model/imagen.js';
import { useEmpaque, useImpuestos, useProductos } from '../store/colecciones.js';
import { REINTENTO_MS } from '../host/motorHost.js';
import { SIN_SESION_EVENT } from '../host/cliente.js';
import { useBcv } from '../store/tasa.js';
import { AVISO } from '../store/avisos.js';
import './vender.css';

export const VENDER_TXT = {
  titulo: 'Vender',
  sub: 'Toca un producto, elige talla/color y cobra. El stock se descuenta solo.',
  buscar: '🔍 Buscar por nombre o escanear código…',
  vacio: 'No hay productos. Agrégalos en Inventario.',
  agotado: 'Agotado',
  enStock: ' en stock',
  pickerSub: 'Elige la talla y color a vender',
  pickerNota: 'Toca una talla para agregarla al carrito. Puedes agregar varias y luego cerrar.',
  disp: ' disp.',
  agotadoVar: 'agotado',
  carrito: '🧾 Carrito',
  carritoVacio: 'Toca productos para agregarlos.',
  tipoVenta: 'Tipo de venta',
  cobrarBolsa: (p) => `Cobrar bolsa/delivery ($${fmt(p)})`,
  bolsaCosto: (p) => `Lleva bolsa/delivery (costo de la tienda $${fmt(p)})`,
  subtotal: 'Subtotal',
  descuento: 'Descuento',
  descAplicado: 'Descuento aplicado',
  iva: (p) => `IVA (${fmt(p)}%)`,
  bolsa: 'Bolsa/Delivery',
  total: 'Total',
  formaPago: 'Forma de pago',
  dividido: '🧩 Pago dividido',
  conPaga: (m) => `Con ${payName(m)} paga:`,
  resto: (r) => `El resto ($${fmt(r)}) con:`,
  hint: 'Escribe cuánto paga con la primera forma.',
  recibido: 'Recibido',
  recibidoNota: (d) => `en efectivo, para ${usd(d)}`,
  vuelto: 'Vuelto',
  falta: 'Falta',
  cobrar: (t) => `Cobrar $${fmt(t)}`,
  guardando: 'Guardando…',
  registrada: '¡Venta registrada!',
  imprimir: 'Imprimir recibo',
  nueva: 'Nueva venta',
};

const GAP = 10;
const TILE_MIN = 140;
const TILE_ALTO = 204; // .vender-tile height in vender.css
const FILA_ALTO = TILE_ALTO + GAP;

/** A key that types a character (a scanner's digits and letters), not a command. */
const esCaracter = (e) => e.key.length === 1 && e.key !== ' ' && !e.ctrlKey && !e.metaKey && !e.altKey;

/** Elements that take typed text themselves. */
function escribible(el) {
  if (!el || el === document.body) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'file', 'range', 'color'].includes(el.type);
}

// The tile's content, apart from its box, so that a re-render of the list redraws nothing inside.
const TileBody = memo(function TileBody({ p, n, bcv }) {
  const img = fotoDeProducto(p.img);
  const danado = montoDanado(p.price);
  return (
    <>
      {img ? <img src={img} alt="" loading="lazy" decoding="async" /> : <span className="ve">{p.emoji || EMOJI_DEFECTO}</span>}
      <span className="vn">{p.name}</span>
      {danado ? <span className="vp mal">{TXT_DANADO}</span> : <span className="vp">{usd(p.price)}</span>}
      {!danado && <span className="vb">{bs(p.price, bcv)}</span>}
      {n === 0 ? <span className="vs ag">{VENDER_TXT.agotado}</span> : <span className="vs">{n}{VENDER_TXT.enStock}</span>}
    </>
  );
});

const Tile = memo(function Tile({ p, bcv, onPick }) {
  const n = stockOf(p);
  return (
    <button type="button" className="vender-tile ph" disabled={n === 0 || montoDanado(p.price)} onClick={() => onPick(p.id)}>
      <TileBody p={p} n={n} bcv={bcv} />
    </button>
  );
});

/** Columns of at least TILE_MIN px that fill the width, as the grid's auto-fill would make them. */
function useColumnas(ref) {
  const [ancho, setAncho] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    setAncho(el.clientWidth);
    if (typeof ResizeObserver !== 'function') return undefined;
    const ro = new ResizeObserver(() => setAncho(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  // Without a measured width (a page not laid out yet) four columns stand in.
  return ancho > 0 ? Math.max(1, Math.floor((ancho + GAP) / (TILE_MIN + GAP))) : 4;
}

const altoFila = () => FILA_ALTO;

// The listed products as rows of tiles, drawing only the rows the window shows.
const Tiles = memo(function Tiles({ lista, bcv, onPick }) {
  const caja = useRef(null);
  const cols = useColumnas(caja);
  const filas = Math.ceil(lista.length / cols);
  const v = useVentana({ cantidad: filas, estimar: altoFila, lista, nombre: 'vender' });
  const visibles = lista.slice(v.inicio * cols, v.fin * cols);
  return (
    <div ref={caja} data-productos={lista.length}>
      {lista.length === 0 && <div className="vender-vacio">{VENDER_TXT.vacio}</div>}
      <div ref={v.refLista} style={{ paddingTop: v.antes, paddingBottom: v.despues }}>
        <div className="vender-tiles" style={{ gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))` }}>
          {visibles.map((p, i) => <Tile key={p.id ?? `i${v.inicio * cols + i}`} p={p} bcv={bcv} onPick={onPick} />)}
        </div>
      </div>
    </div>
  );
});

function Picker({ producto, cart, onAdd, onClose }) {
  return (
    <Modal title={producto.name} sub={VENDER_TXT.pickerSub} onClose={onClose} max={440} devolverFoco={false}>
      <div className="vender-variantes">
        {(producto.variants || []).map((v) => {
          const free = libres(cart, producto, v);
          return (
            <button key={`${v.talla}|${v.color}`} type="button" className="vender-variante" disabled={free <= 0}
              onClick={() => onAdd(producto, v)}>
              <span className="vt">{v.talla}</span>
              {tieneColor(v.color) && <span className="vc">{v.color}</span>}
              {free > 0
                ? <span className="vd">{free}{VENDER_TXT.disp}</span>
                : <span className="vd ag">{VENDER_TXT.agotadoVar}</span>}
            </button>
          );
        })}
      </div>
      <div className="vender-nota">{VENDER_TXT.pickerNota}</div>
    </Modal>
  );
}

function LineaCarrito({ l, onQty, onQuitar }) {
  const lleno = l.qty >= l.max;
  return (
    <div className="vender-linea">
      <div className="ln">
        <div className="lt">{l.emoji || EMOJI_DEFECTO} {l.name}</div>
        <div className="ld">{vLabel(l)} · {usd(l.price)}</div>
      </div>
      <button type="button" aria-label="Quitar una" className="vender-qbtn" onClick={() => onQty(l.key, -1)}>−</button>
      <span className="lq" aria-label="Cantidad">{l.qty}</span>
      <button type="button" aria-label="Agregar una" className="vender-qbtn" disabled={lleno}
        onClick={() => onQty(l.key, +1)}>+</button>
      <button type="button" aria-label="Quitar línea" className="vender-qbtn quitar" onClick={() => onQuitar(l.key)}>×</button>
    </div>
  );
}

function Tick({ checked, onChange, children }) {
  return (
    <label style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 13, cursor: 'pointer', color: 'var(--text2)' }}>
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {children}
    </label>
  );
}

/** A two-part switch ("$" / "%", "$" / "Bs"): the chosen part filled with the accent colour. */
function Interruptor({ opciones, valor, onChange, etiqueta }) {
  return (
    <span className="vender-switch" role="group" aria-label={etiqueta}>
      {opciones.map((k) => (
        <button key={k} type="button" aria-pressed={valor === k} onClick={() => onChange(k)}>{k}</button>
      ))}
    </span>
  );
}

/** The cash handed over and the change, for a sale paid (in part) in cash. Shown only. */
function Recibido({ ck, set, debido, bcv }) {
  const tipo = ck.recibidoEn === 'Bs' ? 'bolivares' : 'dinero';
  const lectura = leerCampo(ck.recibido, tipo);
  const cambio = cambioEfectivo(debido, ck.recibido, ck.recibidoEn, bcv);
  return (
    <div className="vender-caja">
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 13 }}>
        <span style={{ whiteSpace: 'nowrap', fontWeight: 700 }}>{VENDER_TXT.recibido}</span>
        <Interruptor opciones={['$', 'Bs']} valor={ck.recibidoEn} onChange={set('recibidoEn')} etiqueta="Moneda recibida" />
        <NumeroCorto texto={ck.recibido} onTexto={set('recibido')} lectura={lectura} avisoId="velk-recibido-aviso"
          aria-label={VENDER_TXT.recibido} placeholder="0.00" style={{ padding: '6px 8px', textAlign: 'right' }} />
      </div>
      <div style={{ fontSize: 12, color: 'var(--text3)', marginTop: 4 }}>{VENDER_TXT.recibidoNota(debido)}</div>
      <AvisoCampo id="velk-recibido-aviso" error={lectura.error} eco={lectura.eco} />
      {cambio && (
        <div data-testid="vuelto" style={{ marginTop: 6, fontSize: 14, fontWeight: 800, color: cambio.falta > 0 ? 'var(--warm)' : 'var(--green)' }}>
          {`${cambio.falta > 0 ? VENDER_TXT.falta : VENDER_TXT.vuelto}: ${cambio.texto}`}
        </div>
      )}
    </div>
  );
}

/** The options of the checkout: origin, bag, discount, taxes, payment. The total and "Cobrar" are apart. */
function Opciones({ ck, setCk, t, taxCfg, empaqueCfg, bcv }) {
  const set = (campo) => (valor) => setCk((c) => ({ ...c, [campo]: valor }));
  const precio = precioBolsa(empaqueCfg);
  const debido = efectivoDebido(ck, t);
  return (
    <div style={{ marginTop: 14 }}>
      <div style={lab}>{VENDER_TXT.tipoVenta}</div>
      <div className="vender-chips" style={{ margin: '0 0 10px' }}>
        {ORIGENES.map((o) => (
          <button key={o} type="button" className="vender-chip" aria-pressed={ck.origen === o}
            onClick={() => set('origen')(o)}>{ORIGEN_ICONO[o]} {o}</button>
        ))}
      </div>
      {bolsaCobrable(empaqueCfg) && (
        <Tick checked={ck.conBolsa} onChange={set('conBolsa')}>{VENDER_TXT.cobrarBolsa(precio)}</Tick>
      )}
      {bolsaDeCosto(empaqueCfg) && (
        <Tick checked={ck.conBolsa} onChange={set('conBolsa')}>{VENDER_TXT.bolsaCosto(precio)}</Tick>
      )}
      <div style={{ marginTop: 10 }}>
        <div className="vender-fila"><span className="fl">{VENDER_TXT.subtotal}</span><b>{usd(t.subtotal)}</b></div>
        <div className="vender-fila">
          <span className="fl">{VENDER_TXT.descuento}</span>
          <span style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
            <Interruptor opciones={['$', '%']} valor={ck.descTipo} onChange={set('descTipo')} etiqueta="Tipo de descuento" />
            <NumeroCorto texto={ck.descVal} onTexto={set('descVal')} lectura={t.desc} avisoId="velk-desc-aviso"
              placeholder="0" aria-label={VENDER_TXT.descuento}
              style={{ width: 80, padding: '6px 8px', textAlign: 'right' }} />
          </span>
        </div>
        <AvisoCampo id="velk-desc-aviso" error={t.desc.error} eco={t.desc.eco} style={{ textAlign: 'right' }} />
        {t.descuento > 0 && (
          <div className="vender-fila">
            <span className="fl">
              {VENDER_TXT.descAplicado}{ck.descTipo === '%' ? ` (${fmt(t.descNum)}%)` : ''}
            </span>
            <b style={{ color: 'var(--neg)' }}>{menosUsd(t.descuento)}</b>
          </div>
        )}
        {t.iva > 0 && (
          <div className="vender-fila"><span className="fl">{VENDER_TXT.iva(taxCfg.ivaPct)}</span><b>{usd(t.iva)}</b></div>
        )}
        {t.empaque > 0 && (
          <div className="vender-fila"><span className="fl">{VENDER_TXT.bolsa}</span><b>{usd(t.empaque)}</b></div>
        )}
      </div>
      <div style={{ marginTop: 12 }}>
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 6 }}>
          <span style={{ ...lab, marginBottom: 0 }}>{VENDER_TXT.formaPago}</span>
          <Tick checked={ck.mixto} onChange={(on) => setCk((c) => ({ ...c, mixto: on, monto1: '' }))}>
            {VENDER_TXT.dividido}
          </Tick>
        </div>
        <PayPick value={ck.method} onChange={set('method')} />
        {ck.mixto && (
          <div className="vender-caja">
            <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 13 }}>
              <span style={{ whiteSpace: 'nowrap' }}>{VENDER_TXT.conPaga(ck.method)}</span>
              <NumeroCorto texto={ck.monto1} onTexto={set('monto1')} lectura={t.pago1} avisoId="velk-monto1-aviso"
                placeholder="0.00" aria-label="Monto primera forma" style={{ padding: '6px 8px' }} />
            </div>
            <AvisoCampo id="velk-monto1-aviso" error={t.pago1.error} eco={t.pago1.eco} />
            <div style={{ fontSize: 13, margin: '8px 0 6px', color: 'var(--text2)' }}>{VENDER_TXT.resto(t.resto)}</div>
            <PayPick value={ck.metodo2} onChange={set('metodo2')} />
            {t.primero === 0 && <div style={{ color: AMBER, fontSize: 12.5, marginTop: 8 }}>{VENDER_TXT.hint}</div>}
          </div>
        )}
        {debido > 0 && <Recibido ck={ck} set={set} debido={debido} bcv={bcv} />}
      </div>
    </div>
  );
}

/** The total in both currencies and "Cobrar": the part of the cart that never leaves the window. */
function Cobro({ t, bcv, onCobrar, guardando, listo }) {
  return (
    <div className="vender-cobro">
      <div className="vender-suma">
        <div className="vender-total">
          <span className="tt">{VENDER_TXT.total}</span>
          <span data-testid="total" className="tv">{usd(t.total)}</span>
        </div>
        <div className="vender-total-bs">{bs(t.total, bcv)}</div>
      </div>
      <button type="button" onClick={onCobrar} disabled={guardando} aria-disabled={!listo || undefined}
        className="vender-cobrar" style={{ ...btnPri, ...(listo ? {} : { opacity: 0.55 }) }}>
        {guardando ? VENDER_TXT.guardando : VENDER_TXT.cobrar(t.total)}
      </button>
    </div>
  );
}

function Confirmacion({ venta, bcv, onImprimir, onNueva, onTecla }) {
  // The next customer's first scanned character starts the next sale and lands in the search.
  useEffect(() => {
    const alTeclear = (e) => {
      if (!esCaracter(e) || escribible(e.target) || e.defaultPrevented) return;
      onTecla();
    };
    document.addEventListener('keydown', alTeclear);
    return () => document.removeEventListener('keydown', alTeclear);
  }, [onTecla]);
  return (
    <div style={{ maxWidth: 460, margin: '24px auto', textAlign: 'center', animation: 'fadeUp .25s ease' }}>
      <div style={{ fontSize: 56 }}>{venta.aviso ? '⚠️' : '✅'}</div>
      {venta.aviso
        ? <div role="alert" style={{ fontWeight: 800, fontSize: 16, margin: '6px 0', color: AMBER }}>{venta.aviso}</div>
        : <div style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 24, margin: '6px 0' }}>{VENDER_TXT.registrada}</div>}
      <div style={{ color: 'var(--text2)', fontSize: 14 }}>
        {nItemsTxt(unidadesVenta(venta))} · <b>{usd(venta.total)}</b> · {textoPago(venta)}
      </div>
      <Card style={{ padding: '12px 16px', margin: '16px 0', textAlign: 'left' }}>
        {venta.items.map((it, i) => (
          <div key={i} className="vender-fila">
            <span>{it.qty}× {it.name}</span><b>{usd(it.price * it.qty)}</b>
          </div>
        ))}
        <div className="vender-fila" style={{ borderTop: '1px solid var(--line2)', marginTop: 6, paddingTop: 8 }}>
          <b>{VENDER_TXT.total}</b><b>{usd(venta.total)} · {bs(venta.total, bcv)}</b>
        </div>
      </Card>
      <div style={{ display: 'flex', gap: 10, justifyContent: 'center' }}>
        <button type="button" style={btnSec} onClick={onImprimir}>
          <Icon name="printer" size={15} /> {VENDER_TXT.imprimir}
        </button>
        <button type="button" style={btnPri} onClick={onNueva}>{VENDER_TXT.nueva}</button>
      </div>
    </div>
  );
}

/** What the cashier reads about a sale that is not confirmed, and what each case lets them do. */
function textoFalla({ tipo, venta, texto }) {
  if (tipo === 'esperando') return AVISO.ventaEsperando;
  if (tipo === 'sinSaber') return AVISO.ventaSinSaber;
  if (tipo === 'siGuardada') return AVISO.ventaSiGuardada(nroVenta(venta.id));
  if (tipo === 'noSeGuardo' || tipo === 'idOcupado') return AVISO.ventaNoSeGuardo(nroVenta(venta.id));
  if (tipo === 'sinSesion') return AVISO.ventaSinSesion;
  if (tipo === 'sinSaberSinSesion') return AVISO.ventaSinSaberSinSesion;
  if (tipo === 'noGuardable') return AVISO.ventaNoGuardable;
  if (tipo === 'rechazada') return AVISO.ventaNoPudo(texto);
  return AVISO.ventaNoGuardada;
}

function AvisoVenta({ falla, onReintentar, onContinuar, onVolver }) {
  const { tipo, venta } = falla;
  const bien = tipo === 'siGuardada';
  return (
    // Above everything, the program's own notice included: the cashier must not take this sale for done.
    <div role="alertdialog" aria-modal="true" style={{ position: 'fixed', inset: 0, zIndex: 10001, display: 'flex',
      alignItems: 'center', justifyContent: 'center', padding: 20, background: 'rgba(10,14,20,.88)' }}>
      <Card style={{ maxWidth: 520, padding: 24 }}>
        <p style={{ fontSize: 16, fontWeight: 700, margin: '0 0 14px', lineHeight: 1.5, color: bien ? OK : ERR }}>
          {textoFalla(falla)}
        </p>
        <div style={{ display: 'flex', gap: 10, flexWrap: 'wrap' }}>
          {tipo === 'noGuardada' && (
            <button type="button" style={btnPri} onClick={() => window.location.reload()}>{AVISO.reintentar}</button>
          )}
          {(tipo === 'sinSaber' || tipo === 'noSeGuardo') && (
            <button type="button" style={btnPri} onClick={() => onReintentar(venta)}>{AVISO.reintentar}</button>
          )}
          {['noSeGuardo', 'idOcupado', 'noGuardable', 'rechazada'].includes(tipo) && (
            <button type="button" style={tipo === 'noSeGuardo' ? btnSec : btnPri} onClick={() => onVolver(venta)}>
              {AVISO.volverAlCarrito}
            </button>
          )}
          {bien && <button type="button" style={btnPri} onClick={() => onContinuar(venta, null)}>{AVISO.continuar}</button>}
        </div>
      </Card>
    </div>
  );
}

export function Vender({ imprimirRecibo }) {
  const productos = useProductos();
  const taxCfg = useImpuestos();
  const empaqueCfg = useEmpaque();
  const bcv = useBcv();
  const [q, setQ] = useState('');
  const [cat, setCat] = useState(TODAS);
  const [cart, setCart] = useState([]);
  const [picking, setPicking] = useState(null);
  const [ck, setCk] = useState(CHECKOUT_INICIAL);
  const [done, setDone] = useState(null);
  // The sale on its way to the storage, and what the cashier is told when it does not get there.
  const [guardando, setGuardando] = useState(null);
  const [falla, setFalla] = useState(null);
  const buscarRef = useRef(null);

  const lista = useMemo(() => filtrarProductos(productos, q, cat), [productos, q, cat]);
  const chips = useMemo(() => chipsCategorias(productos), [productos]);
  const t = totales(cart, ck, taxCfg, empaqueCfg);
  const producto = picking === null ? null : productos.find((p) => p.id === picking) || null;

  const enfocarBusqueda = useCallback(() => {
    const el = buscarRef.current;
    if (el && document.activeElement !== el) el.focus({ preventScroll: true });
  }, []);

  const onPick = useCallback((id) => setPicking(id), []);
  const agregar = (p, v) => setCart((c) => agregarUnidad(c, p, v));

  const onEnter = () => {
    const r = resolverEscaneo(productos, cart, q);
    if (r.tipo === 'nada') return;
    // A new scan while the picker is open is the next product: the open picker gives way.
    setPicking(r.tipo === 'elegir' ? r.producto.id : null);
    if (r.tipo === 'agregar') agregar(r.producto, r.variante);
    setQ('');
  };

  // The scanner types wherever the focus is. Whatever has it on this screen (a tile, a size in the
  // picker, "+" or "×" of a line, a tick box), a typed character goes to the search field instead,
  // so a code is never lost and its Enter never presses a button. Fields that take text keep it.
  useEffect(() => {
    if (done || falla) return undefined;
    const alTeclear = (e) => {
      if (!esCaracter(e) || e.defaultPrevented || escribible(e.target)) return;
      enfocarBusqueda();
    };
    document.addEventListener('keydown', alTeclear, true);
    return () => document.removeEventListener('keydown', alTeclear, true);
  }, [done, falla, enfocarBusqueda]);

  // When the picker closes (its "✕", Escape, a click outside, or a scan), the search takes the focus back.
  const habiaPicker = useRef(false);
  useEffect(() => {
    if (habiaPicker.current && !producto) enfocarBusqueda();
    habiaPicker.current = !!producto;
  }, [producto, enfocarBusqueda]);

  // The sale on its way to the storage. The confirmation tells the cashier the sale is safe, so it
  // comes only once the host answered that the sale and its stock change are stored, together.
  // Without that answer the cart stays as it was and the cashier is told what is known.
  const terminar = (venta, aviso) => {
    setDone({ ...venta, aviso });
    setGuardando(null);
    setFalla(null);
    setCart([]);
    setCk(checkoutTrasVenta);
    setPicking(null);
  };

  /** Follows one sending of the sale `venta` to its end. `antes`: it may have been stored before. */
  const seguir = async (venta, guardado, antes = false) => {
    setGuardando(venta);
    let res = await guardado;
    if (res.motivo === 'sin_respuesta') {
      setFalla({ tipo: 'esperando', venta });
      res = await res.final;
    }
    if (res.ok) {
      // A sale sent again after a lost answer and found already stored: said before the receipt.
      if (antes && !res.nueva) setFalla({ tipo: 'siGuardada', venta });
      else terminar(venta, null);
      return;
    }
    // The disk said it is full: the sale is kept and stored by itself the moment there is room,
    // unless it could not be kept anywhere: then it is not stored, and the cart stays.
    if (res.motivo === 'sin_espacio') {
      if (res.guardable === false) setFalla({ tipo: 'noGuardable', venta });
      else terminar(venta, AVISO.ventaRechazada);
    } else if (res.motivo === 'conexion') setFalla({ tipo: 'sinSaber', venta });
    // Its number belongs to another stored sale: sending it again would be refused again, the
    // cart charged anew takes a number of its own.
    else if (res.motivo === 'conflicto') setFalla({ tipo: 'idOcupado', venta });
    // The program restarted: this sending never reached it, an earlier one may have.
    else if (res.motivo === 'sin_sesion') setFalla({ tipo: antes ? 'sinSaberSinSesion' : 'sinSesion', venta });
    else if (res.motivo === 'rechazo') setFalla({ tipo: 'rechazada', venta, texto: res.error && res.error.message });
    else setFalla({ tipo: 'noGuardada', venta });
  };

  const onCobrar = () => {
    if (guardando) return;
    // The request leaves here, before the screen is drawn again.
    const r = registrarVenta({ cart, checkout: ck, taxCfg, empaqueCfg, bcv, now: Date.now() });
    if (r) seguir(r.venta, r.guardado);
  };

  // The same sale again, with its id: the host stores it once, however often it is sent.
  const reintentar = (venta) => {
    setFalla(null);
    seguir(venta, guardarVenta(venta), true);
  };

  const volverAlCarrito = (venta) => {
    cerrarVenta(venta.id);
    setFalla(null);
    setGuardando(null);
  };

  // While nobody knows whether the sale was stored, the host is asked every few seconds; its first
  // answer says it. A stored one is sent again, which stores nothing and brings its answer.
  const sinSaber = falla && falla.tipo === 'sinSaber' ? falla.venta : null;
  useEffect(() => {
    if (!sinSaber) return undefined;
    let vivo = true;
    let timer = null;
    const preguntar = async () => {
      const guardada = await consultarVenta(sinSaber.id);
      if (!vivo) return;
      // The program restarted meanwhile: this page cannot ask it; the next page will.
      if (guardada === 'sin_sesion') { setFalla({ tipo: 'sinSaberSinSesion', venta: sinSaber }); return; }
      if (guardada === null) { timer = setTimeout(preguntar, REINTENTO_MS); return; }
      if (!guardada) { setFalla({ tipo: 'noSeGuardo', venta: sinSaber }); return; }
      const res = await guardarVenta(sinSaber);
      if (!vivo) return;
      if (res.ok) setFalla({ tipo: 'siGuardada', venta: sinSaber });
      else if (res.motivo === 'sin_sesion') setFalla({ tipo: 'sinSaberSinSesion', venta: sinSaber });
      else timer = setTimeout(preguntar, REINTENTO_MS);
    };
    timer = setTimeout(preguntar, REINTENTO_MS);
    // Whatever call of the page met the restarted program first: nothing more can be asked from here.
    const reiniciado = () => { vivo = false; clearTimeout(timer); setFalla({ tipo: 'sinSaberSinSesion', venta: sinSaber }); };
    window.addEventListener(SIN_SESION_EVENT, reiniciado);
    return () => { vivo = false; clearTimeout(timer); window.removeEventListener(SIN_SESION_EVENT, reiniciado); };
  }, [sinSaber]);

  // A character typed on the confirmation: the search field is drawn and focused within the same
  // key event, so the character, and the rest of the code after it, land in it.
  const nuevaPorTecla = useCallback(() => {
    flushSync(() => { setDone(null); setQ(''); });
    enfocarBusqueda();
  }, [enfocarBusqueda]);

  if (done) {
    return (
      <Confirmacion venta={done} bcv={bcv} onImprimir={() => imprimirRecibo(valoresRecibo(done, taxCfg))}
        onNueva={() => setDone(null)} onTecla={nuevaPorTecla} />
    );
  }

  const unidades = unidadesCarrito(cart);
  return (
    <div>
      <H sub={VENDER_TXT.sub}>{VENDER_TXT.titulo}</H>
      <div className="vender-grid">
        <div>
          <input ref={buscarRef} value={q} placeholder={VENDER_TXT.buscar} aria-label="Buscar" autoFocus
            autoComplete="off" onChange={(e) => setQ(e.target.value)}
            onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); onEnter(); } }}
            style={{ ...inp, fontSize: 15, padding: '12px 14px' }} />
          <div className="vender-chips">
            {chips.map((c) => (
              <button key={c} type="button" className="vender-chip" aria-pressed={cat === c} onClick={() => setCat(c)}>{c}</button>
            ))}
          </div>
          <Tiles lista={lista} bcv={bcv} onPick={onPick} />
        </div>
        <div className="vender-lado">
          <div className="vender-carrito">
            <div className="vender-titulo-carrito">
              {VENDER_TXT.carrito}{cart.length > 0 ? ` · ${unidades}` : ''}
            </div>
            {cart.length === 0
              ? <div style={{ color: 'var(--text3)', fontSize: 13.5 }}>{VENDER_TXT.carritoVacio}</div>
              : (
                <>
                  {cart.map((l) => (
                    <LineaCarrito key={l.key} l={l} onQty={(k, d) => setCart((c) => cambiarQty(c, k, d))}
                      onQuitar={(k) => setCart((c) => quitarLinea(c, k))} />
                  ))}
                  <Opciones ck={ck} setCk={setCk} t={t} taxCfg={taxCfg} empaqueCfg={empaqueCfg} bcv={bcv} />
                </>
              )}
          </div>
          {cart.length > 0 && (
            <Cobro t={t} bcv={bcv} onCobrar={onCobrar} guardando={guardando !== null}
              listo={puedeCobrar(cart, ck.mixto, t)} />
          )}
        </div>
      </div>
      {producto && <Picker producto={producto} cart={cart} onAdd={agregar} onClose={() => setPicking(null)} />}
      {falla && <AvisoVenta falla={falla} onReintentar={reintentar} onContinuar={terminar}
        onVolver={volverAlCarrito} />}
    </div>
  );
}
