// The cashier's screen: find or scan products, fill the cart within stock, take the payment.
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useState } from 'react';
import { EMOJI_DEFECTO, ORIGENES, ORIGEN_ICONO, stockOf, tieneColor, vLabel } from '../model/catalogo.js';
import { bolsaCobrable, bolsaDeCosto, bs, fmt, menosUsd, payName, precioBolsa, usd } from '../model/money.js';
import { nItemsTxt, unidadesVenta } from '../model/ventas.js';
import { PayPick } from '../model/PayPick.jsx';
import { Icon } from '../shell/Icon.jsx';
import { AMBER, Card, ERR, H, INK, Modal, btnPri, btnSec, inp, lab } from '../shell/ui.jsx';
import { agregarUnidad, cambiarQty, chipsCategorias, filtrarProductos, libres, quitarLinea, resolverEscaneo,
  TODAS, unidadesCarrito } from './carrito.js';
import { CHECKOUT_INICIAL, checkoutTrasVenta, cobrar, textoPago, totales, valoresRecibo } from './checkout.js';
import { imagenInline } from '../model/imagen.js';
import { store, PLAZO_MS } from '../store/store.js';
import { K } from '../store/keys.js';
import { AVISO } from '../store/avisos.js';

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
  cobrar: (t) => `Cobrar $${fmt(t)}`,
  guardando: 'Guardando…',
  registrada: '¡Venta registrada!',
  imprimir: 'Imprimir recibo',
  nueva: 'Nueva venta',
};

// Layout rules that inline styles cannot express (the narrow-window breakpoint, the sticky cart),
// plus the tile look, kept as classes so a large catalogue renders cheaply.
const VENDER_CSS = `
.vender-grid { display: grid; grid-template-columns: minmax(0, 1fr) minmax(260px, 360px); gap: 18px; align-items: start; }
.vender-cart { position: sticky; top: 18px; }
@media (max-width: 900px) {
  .vender-grid { grid-template-columns: minmax(0, 1fr); }
  .vender-cart { position: static; }
}
.vender-tiles { display: grid; grid-template-columns: repeat(auto-fill, minmax(140px, 1fr)); gap: 10px; }
.vender-tile { display: flex; flex-direction: column; align-items: center; gap: 3px; padding: 12px 10px;
  background: var(--card); border: 1px solid var(--line); border-radius: 14px; color: var(--text);
  cursor: pointer; text-align: center; font-family: inherit; min-width: 0;
  content-visibility: auto; contain-intrinsic-size: auto 176px; }
.vender-tile:disabled { opacity: .5; cursor: default; }
.vender-tile[hidden], .vender-tiles[hidden] { display: none; }
.vender-tile img { height: 96px; max-width: 100%; object-fit: contain; border-radius: 10px; }
.vender-tile .ve { font-size: 40px; line-height: 1.2; height: 52px; }
.vender-tile .vn { font-weight: 700; font-size: 13.5px; width: 100%; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.vender-tile .vp { color: var(--accent); font-weight: 800; font-size: 15px; }
.vender-tile .vb { color: var(--text3); font-size: 11.5px; }
.vender-tile .vs { color: var(--text3); font-size: 11.5px; }
.vender-tile .vs.ag { color: ${ERR}; font-weight: 700; }
`;

const chip = (sel) => ({
  padding: '6px 12px', borderRadius: 999, cursor: 'pointer', fontSize: 12.5, fontWeight: 700, fontFamily: 'inherit',
  border: sel ? '1px solid var(--accent)' : '1px solid var(--line2)',
  background: sel ? 'var(--accent)' : 'var(--surface2)', color: sel ? INK : 'var(--text2)',
});

const fila = { display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 8, padding: '3px 0',
  fontSize: 13.5 };

// The tile's content, apart from its box, so that showing or hiding a tile redraws nothing inside.
const TileBody = memo(function TileBody({ p, n, bcv }) {
  return (
    <>
      {imagenInline(p.img) ? <img src={imagenInline(p.img)} alt="" /> : <span className="ve">{p.emoji || EMOJI_DEFECTO}</span>}
      <span className="vn">{p.name}</span>
      <span className="vp">{usd(p.price)}</span>
      <span className="vb">{bs(p.price, bcv)}</span>
      {n === 0 ? <span className="vs ag">{VENDER_TXT.agotado}</span> : <span className="vs">{n}{VENDER_TXT.enStock}</span>}
    </>
  );
});

const Tile = memo(function Tile({ p, bcv, onPick, visible }) {
  const n = stockOf(p);
  return (
    <button type="button" className="vender-tile ph" hidden={!visible} disabled={n === 0} onClick={() => onPick(p.id)}>
      <TileBody p={p} n={n} bcv={bcv} />
    </button>
  );
});

// Every product keeps its tile, in catalogue order; the search and the chip only hide the ones
// not listed. A keystroke then touches the few tiles whose state changes instead of building or
// tearing down hundreds of them.
const Tiles = memo(function Tiles({ productos, lista, bcv, onPick }) {
  const listados = useMemo(() => new Set(lista), [lista]);
  return (
    <>
      {lista.length === 0 && <div style={{ color: 'var(--text3)', padding: '24px 4px' }}>{VENDER_TXT.vacio}</div>}
      <div className="vender-tiles" hidden={lista.length === 0}>
        {productos.map((p, i) => <Tile key={p.id ?? `i${i}`} p={p} bcv={bcv} onPick={onPick} visible={listados.has(p)} />)}
      </div>
    </>
  );
});

function Picker({ producto, cart, onAdd, onClose }) {
  return (
    <Modal title={producto.name} sub={VENDER_TXT.pickerSub} onClose={onClose} max={440}>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(120px, 1fr))', gap: 8 }}>
        {(producto.variants || []).map((v) => {
          const free = libres(cart, producto, v);
          return (
            <button key={`${v.talla}|${v.color}`} type="button" disabled={free <= 0} onClick={() => onAdd(producto, v)}
              style={{ padding: '10px 8px', borderRadius: 12, border: '1px solid var(--line2)', background: 'var(--surface2)',
                color: 'var(--text)', cursor: free > 0 ? 'pointer' : 'default', opacity: free > 0 ? 1 : 0.45,
                fontFamily: 'inherit', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 2 }}>
              <span style={{ fontSize: 18, fontWeight: 800 }}>{v.talla}</span>
              {tieneColor(v.color) && <span style={{ fontSize: 12, color: 'var(--text2)' }}>{v.color}</span>}
              {free > 0
                ? <span style={{ fontSize: 11.5, color: 'var(--text3)' }}>{free}{VENDER_TXT.disp}</span>
                : <span style={{ fontSize: 11.5, color: ERR, fontWeight: 700 }}>{VENDER_TXT.agotadoVar}</span>}
            </button>
          );
        })}
      </div>
      <div style={{ color: 'var(--text3)', fontSize: 12.5, marginTop: 12 }}>{VENDER_TXT.pickerNota}</div>
    </Modal>
  );
}

const qBtn = { width: 28, height: 28, borderRadius: 8, border: '1px solid var(--line2)', background: 'var(--surface2)',
  color: 'var(--text)', cursor: 'pointer', fontFamily: 'inherit', fontSize: 15, lineHeight: 1, padding: 0 };

function LineaCarrito({ l, onQty, onQuitar }) {
  const lleno = l.qty >= l.max;
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '8px 0', borderBottom: '1px solid var(--line)' }}>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 700, fontSize: 13.5, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {l.emoji} {l.name}
        </div>
        <div style={{ color: 'var(--text3)', fontSize: 12 }}>{vLabel(l)} · {usd(l.price)}</div>
      </div>
      <button type="button" aria-label="Quitar una" style={qBtn} onClick={() => onQty(l.key, -1)}>−</button>
      <span style={{ minWidth: 20, textAlign: 'center', fontWeight: 800 }} aria-label="Cantidad">{l.qty}</span>
      <button type="button" aria-label="Agregar una" style={{ ...qBtn, opacity: lleno ? 0.4 : 1, cursor: lleno ? 'default' : 'pointer' }}
        disabled={lleno} onClick={() => onQty(l.key, +1)}>+</button>
      <button type="button" aria-label="Quitar línea" style={{ ...qBtn, color: ERR }} onClick={() => onQuitar(l.key)}>×</button>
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

function Checkout({ cart, ck, setCk, t, taxCfg, empaqueCfg, bcv, onCobrar, guardando }) {
  const set = (campo) => (valor) => setCk((c) => ({ ...c, [campo]: valor }));
  const precio = precioBolsa(empaqueCfg);
  return (
    <div style={{ marginTop: 14 }}>
      <div style={lab}>{VENDER_TXT.tipoVenta}</div>
      <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap', marginBottom: 10 }}>
        {ORIGENES.map((o) => (
          <button key={o} type="button" style={chip(ck.origen === o)} aria-pressed={ck.origen === o}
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
        <div style={fila}><span style={{ color: 'var(--text3)' }}>{VENDER_TXT.subtotal}</span><b>{usd(t.subtotal)}</b></div>
        <div style={fila}>
          <span style={{ color: 'var(--text3)' }}>{VENDER_TXT.descuento}</span>
          <span style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
            <span style={{ display: 'inline-flex', borderRadius: 8, overflow: 'hidden', border: '1px solid var(--line2)' }}>
              {['$', '%'].map((k) => (
                <button key={k} type="button" aria-pressed={ck.descTipo === k} onClick={() => set('descTipo')(k)}
                  style={{ border: 'none', padding: '5px 9px', cursor: 'pointer', fontWeight: 800, fontFamily: 'inherit',
                    background: ck.descTipo === k ? 'var(--accent)' : 'var(--surface2)',
                    color: ck.descTipo === k ? INK : 'var(--text2)' }}>{k}</button>
              ))}
            </span>
            <input type="number" min="0" inputMode="decimal" placeholder="0" aria-label={VENDER_TXT.descuento}
              value={ck.descVal} onChange={(e) => set('descVal')(e.target.value)}
              style={{ ...inp, width: 80, padding: '6px 8px', textAlign: 'right' }} />
          </span>
        </div>
        {t.descuento > 0 && (
          <div style={fila}>
            <span style={{ color: 'var(--text3)' }}>
              {VENDER_TXT.descAplicado}{ck.descTipo === '%' ? ` (${fmt(t.descNum)}%)` : ''}
            </span>
            <b style={{ color: 'var(--neg)' }}>{menosUsd(t.descuento)}</b>
          </div>
        )}
        {t.iva > 0 && (
          <div style={fila}><span style={{ color: 'var(--text3)' }}>{VENDER_TXT.iva(taxCfg.ivaPct)}</span><b>{usd(t.iva)}</b></div>
        )}
        {t.empaque > 0 && (
          <div style={fila}><span style={{ color: 'var(--text3)' }}>{VENDER_TXT.bolsa}</span><b>{usd(t.empaque)}</b></div>
        )}
      </div>
      <div style={{ borderTop: '1px solid var(--line2)', marginTop: 8, paddingTop: 8 }}>
        <div style={{ ...fila, alignItems: 'baseline' }}>
          <span style={{ fontWeight: 700 }}>{VENDER_TXT.total}</span>
          <span data-testid="total" style={{ fontFamily: 'var(--font-head)', fontWeight: 900, fontSize: 26, color: 'var(--accent)' }}>
            {usd(t.total)}
          </span>
        </div>
        <div style={{ textAlign: 'right', color: 'var(--text3)', fontSize: 12.5 }}>{bs(t.total, bcv)}</div>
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
          <div style={{ marginTop: 10, padding: 10, borderRadius: 12, border: '1px dashed var(--line2)', background: 'var(--surface2)' }}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 13 }}>
              <span style={{ whiteSpace: 'nowrap' }}>{VENDER_TXT.conPaga(ck.method)}</span>
              <input type="number" min="0" inputMode="decimal" placeholder="0.00" aria-label="Monto primera forma"
                value={ck.monto1} onChange={(e) => set('monto1')(e.target.value)}
                style={{ ...inp, padding: '6px 8px' }} />
            </div>
            <div style={{ fontSize: 13, margin: '8px 0 6px', color: 'var(--text2)' }}>{VENDER_TXT.resto(t.resto)}</div>
            <PayPick value={ck.metodo2} onChange={set('metodo2')} />
            {t.primero === 0 && <div style={{ color: AMBER, fontSize: 12.5, marginTop: 8 }}>{VENDER_TXT.hint}</div>}
          </div>
        )}
      </div>
      <button type="button" onClick={onCobrar} disabled={cart.length === 0 || guardando}
        style={{ ...btnPri, width: '100%', marginTop: 14, fontSize: 16, padding: '13px 16px', opacity: guardando ? 0.7 : 1 }}>
        {guardando ? VENDER_TXT.guardando : VENDER_TXT.cobrar(t.total)}
      </button>
    </div>
  );
}

function Confirmacion({ venta, bcv, onImprimir, onNueva }) {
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
          <div key={i} style={fila}>
            <span>{it.qty}× {it.name}</span><b>{usd(it.price * it.qty)}</b>
          </div>
        ))}
        <div style={{ ...fila, borderTop: '1px solid var(--line2)', marginTop: 6, paddingTop: 8 }}>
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

export function Vender({ productos, taxCfg, empaqueCfg, bcv, imprimirRecibo }) {
  const [q, setQ] = useState('');
  const [cat, setCat] = useState(TODAS);
  const [cart, setCart] = useState([]);
  const [picking, setPicking] = useState(null);
  const [ck, setCk] = useState(CHECKOUT_INICIAL);
  const [done, setDone] = useState(null);

  // The field answers every keystroke at once; the tile grid follows as soon as the page is free.
  const qDiferida = useDeferredValue(q);
  const lista = useMemo(() => filtrarProductos(productos, qDiferida, cat), [productos, qDiferida, cat]);
  const chips = useMemo(() => chipsCategorias(productos), [productos]);
  const t = totales(cart, ck, taxCfg, empaqueCfg);
  const producto = picking === null ? null : productos.find((p) => p.id === picking) || null;

  const onPick = useCallback((id) => setPicking(id), []);
  const agregar = (p, v) => setCart((c) => agregarUnidad(c, p, v));

  const onEnter = () => {
    const r = resolverEscaneo(productos, cart, q);
    if (r.tipo === 'nada') return;
    if (r.tipo === 'agregar') agregar(r.producto, r.variante);
    if (r.tipo === 'elegir') setPicking(r.producto.id);
    setQ('');
  };

  // The sale whose writes are on their way to the storage. The confirmation tells the cashier the
  // sale is safe, so it comes only once the host answered that the sale and its stock change are
  // stored, together. Without that answer the cart stays as it was and the cashier is told.
  const [guardando, setGuardando] = useState(null);
  const [falla, setFalla] = useState(null);

  const terminar = (venta, aviso) => {
    setDone({ ...venta, aviso });
    setGuardando(null);
    setFalla(null);
    setCart([]);
    setCk(checkoutTrasVenta);
    setPicking(null);
  };

  const onCobrar = async () => {
    if (guardando) return;
    const r = cobrar({ cart, checkout: ck, taxCfg, empaqueCfg, bcv, now: Date.now() });
    if (!r) return;
    setGuardando(r.venta);
    const res = await store.juntos({
      [K.productos]: r.actualizarProductos(store.get(K.productos, productos)),
      [K.ventas]: r.actualizarVentas(store.get(K.ventas, [])),
    }, { plazo: PLAZO_MS });
    if (res.ok) { terminar(r.venta, null); return; }
    if (res.motivo === 'rechazo') {
      // The disk refused it: the sale stays in the lists and is stored the moment there is room.
      terminar(r.venta, AVISO.ventaRechazada);
      return;
    }
    if (res.motivo === 'sin_respuesta') {
      setFalla(AVISO.ventaEsperando);
      const fin = await res.final;
      if (fin.ok) { terminar(r.venta, null); return; }
      if (fin.motivo === 'rechazo') { terminar(r.venta, AVISO.ventaRechazada); return; }
    }
    setFalla(AVISO.ventaNoGuardada);
  };

  if (done) {
    return (
      <Confirmacion venta={done} bcv={bcv} onImprimir={() => imprimirRecibo(valoresRecibo(done, taxCfg))}
        onNueva={() => setDone(null)} />
    );
  }

  const unidades = unidadesCarrito(cart);
  return (
    <div>
      <style>{VENDER_CSS}</style>
      <H sub={VENDER_TXT.sub}>{VENDER_TXT.titulo}</H>
      <div className="vender-grid">
        <div>
          <input value={q} placeholder={VENDER_TXT.buscar} aria-label="Buscar" autoFocus
            onChange={(e) => setQ(e.target.value)}
            onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); onEnter(); } }}
            style={{ ...inp, fontSize: 15, padding: '12px 14px' }} />
          <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap', margin: '12px 0 14px' }}>
            {chips.map((c) => (
              <button key={c} type="button" style={chip(cat === c)} aria-pressed={cat === c} onClick={() => setCat(c)}>{c}</button>
            ))}
          </div>
          <Tiles productos={productos} lista={lista} bcv={bcv} onPick={onPick} />
        </div>
        <div className="vender-cart">
          <Card style={{ padding: '16px 16px 18px' }}>
            <div style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 17, marginBottom: 6 }}>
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
                  <Checkout cart={cart} ck={ck} setCk={setCk} t={t} taxCfg={taxCfg} empaqueCfg={empaqueCfg} bcv={bcv}
                    onCobrar={onCobrar} guardando={guardando !== null} />
                </>
              )}
          </Card>
        </div>
      </div>
      {producto && <Picker producto={producto} cart={cart} onAdd={agregar} onClose={() => setPicking(null)} />}
      {falla && (
        // Above everything, the program's own notice included: the cashier must not take this sale for done.
        <div role="alertdialog" aria-modal="true" style={{ position: 'fixed', inset: 0, zIndex: 10001, display: 'flex',
          alignItems: 'center', justifyContent: 'center', padding: 20, background: 'rgba(10,14,20,.88)' }}>
          <Card style={{ maxWidth: 520, padding: 24 }}>
            <p style={{ fontSize: 16, fontWeight: 700, margin: '0 0 14px', lineHeight: 1.5, color: ERR }}>{falla}</p>
            {falla === AVISO.ventaNoGuardada && (
              <button type="button" style={btnPri} onClick={() => window.location.reload()}>{AVISO.reintentar}</button>
            )}
          </Card>
        </div>
      )}
    </div>
  );
}
