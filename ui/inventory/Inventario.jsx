// The owner's stock view: figures, filters, product rows, quick stock changes and the editor.
import { memo, useCallback, useMemo, useState } from 'react';
import { EMOJI_DEFECTO, n0, stockOf, vLabel } from '../model/catalogo.js';
import { fmt } from '../model/money.js';
import { montoDanado, TXT_DANADO } from '../model/numero.js';
import { Icon } from '../kit/Icon.jsx';
import { AMBER, Card, ERR, H, INK, OK, btnPri, inp } from '../kit/ui.jsx';
import { useVentana } from '../kit/ventana.js';
import { ORDENES, TODAS, chips, copiaDuplicado, estadoStock, figuras, filas, nReponer } from './lista.js';
import { borrarProducto, cambiarStock, guardarProducto } from './acciones.js';
import { ProductoModal } from './ProductoModal.jsx';
import { useProductos } from '../store/colecciones.js';
import { fotoDeProducto } from '../model/imagen.js';
import './inventario.css';

export const CONFIRMAR_BORRAR = '¿Eliminar este producto del inventario?';
const VACIO_REPONER = '🎉 Nada por reponer con este filtro.';
const VACIO = 'No hay productos todavía. Toca “＋ Nuevo producto”.';
const COLOR_ESTADO = { agotado: ERR, bajo: AMBER, normal: 'var(--text3)' };

const chip = (activo) => ({
  border: `1px solid ${activo ? 'var(--accent)' : 'var(--line2)'}`, background: activo ? 'var(--accent)' : 'var(--surface2)',
  color: activo ? INK : 'var(--text2)', borderRadius: 999, padding: '6px 12px', fontSize: 13, fontWeight: 600,
  cursor: 'pointer', fontFamily: 'inherit', whiteSpace: 'nowrap',
});

// A photo is decoded off the frame that draws its row, and only once its row nears the window.
function Miniatura({ p }) {
  const img = fotoDeProducto(p.img);
  if (img) return <img src={img} alt="" className="inv-mini" loading="lazy" decoding="async" />;
  return <div className="inv-mini">{p.emoji || EMOJI_DEFECTO}</div>;
}

function Figura({ label, valor, color }) {
  return (
    <Card style={{ padding: '14px 16px' }}>
      <div style={{ fontSize: 12, color: 'var(--text3)', fontWeight: 600 }}>{label}</div>
      <div style={{ fontFamily: 'var(--font-head)', fontSize: 24, fontWeight: 800, marginTop: 4, color }}>${fmt(valor)}</div>
    </Card>
  );
}

function PanelTallas({ p, onStock }) {
  return (
    <div className="inv-panel">
      <div className="inv-variantes">
        {(p.variants || []).map((v, i) => {
          const lbl = vLabel(v);
          const n = n0(v.stock);
          return (
            <div key={i} className="inv-variante">
              <span className="vl">{lbl}</span>
              <button type="button" aria-label={`Restar ${lbl}`} className="inv-masmenos" onClick={() => onStock(i, -1)}>−</button>
              <span data-testid="stock-variante" className={n === 0 ? 'vs cero' : 'vs'}>{n}</span>
              <button type="button" aria-label={`Sumar ${lbl}`} className="inv-masmenos" onClick={() => onStock(i, 1)}>+</button>
            </div>
          );
        })}
      </div>
      <div className="inv-nota">
        Ajusta el stock con − / +. Para agregar tallas, cambiar precios, duplicar o eliminar, usa 📋 / ✏️.
      </div>
    </div>
  );
}

/** Price, cost and margin of a row; a price or cost stored damaged shows as such, never as $0.00. */
function Precios({ p }) {
  const malPrecio = montoDanado(p.price);
  const malCosto = montoDanado(p.cost);
  return (
    <div className="inv-precios">
      {malPrecio ? <div className="inv-mal">{TXT_DANADO}</div> : <div className="inv-precio">${fmt(p.price)}</div>}
      <div className="inv-costo">
        {malCosto ? <span className="inv-mal">{`costo ${TXT_DANADO}`}</span> : `costo $${fmt(p.cost)}`}
        {!malPrecio && !malCosto && <>{' · '}<span className="gan">+${fmt(n0(p.price) - n0(p.cost))}</span></>}
      </div>
    </div>
  );
}

// A row re-renders only when its product or its panel changes.
const FilaProducto = memo(function FilaProducto({ p, abierto, onToggle, onDuplicar, onEditar, onStock }) {
  const s = stockOf(p);
  const est = estadoStock(s);
  return (
    <div data-testid="producto" className="inv-fila">
      <div className="inv-fila-top">
        <Miniatura p={p} />
        <div className="inv-datos">
          <div data-testid="nombre" className="inv-nombre">{p.name}</div>
          <div className="inv-detalle">
            {p.cat}
            {p.codigo ? ` · 🔲 ${p.codigo}` : ''}
            {' · '}
            <span style={{ color: COLOR_ESTADO[est.nivel], fontWeight: est.nivel === 'normal' ? 400 : 700 }}>{est.txt}</span>
          </div>
        </div>
        <Precios p={p} />
        <div className="inv-botones">
          <button type="button" className="inv-btn" aria-expanded={abierto} onClick={() => onToggle(p.id)}>
            {abierto ? '▲ Cerrar' : 'Tallas ▾'}
          </button>
          <button type="button" className="inv-btn" aria-label="Duplicar" title="Duplicar (ej: mismo modelo en otro color)"
            onClick={() => onDuplicar(p)}>📋</button>
          <button type="button" className="inv-btn" title="Editar" onClick={() => onEditar(p)}><Icon name="pencil" size={15} /></button>
        </div>
      </div>
      {abierto && <PanelTallas p={p} onStock={(i, d) => onStock(p.id, i, d)} />}
    </div>
  );
});

// What the screen derives from the whole catalogue, kept per catalogue list: the lists are
// replaced, never changed, so coming back to the screen with the same catalogue (or switching
// back to a filter already seen) computes nothing again.
const derivados = new WeakMap();
function derivado(productos, clave, calcular) {
  let porLista = derivados.get(productos);
  if (!porLista) { porLista = new Map(); derivados.set(productos, porLista); }
  if (!porLista.has(clave)) {
    if (porLista.size > 24) porLista.clear();
    porLista.set(clave, calcular());
  }
  return porLista.get(clave);
}

// A row's height before it is measured (inventario.css): a product row and its gap, or a
// category header, the first without the space above it.
const ALTO_PRODUCTO = 76;
const ALTO_GRUPO = 29;
const ALTO_PRIMER_GRUPO = 21;
const altoFila = (f) => {
  if (f.tipo !== 'grupo') return ALTO_PRODUCTO;
  return f.primero ? ALTO_PRIMER_GRUPO : ALTO_GRUPO;
};

/** The visible rows, drawing only those the window shows; `data-filas` tells how many products the list holds. */
function Lista({ visibles, openId, onToggle, onDuplicar, onEditar, onStock }) {
  const estimar = useCallback((i) => altoFila(visibles[i]), [visibles]);
  const clave = useCallback((i) => (visibles[i].tipo === 'grupo' ? `g-${visibles[i].cat}` : visibles[i].p.id), [visibles]);
  const v = useVentana({ cantidad: visibles.length, estimar, clave, lista: visibles, nombre: 'inventario' });
  const nProductos = useMemo(() => visibles.filter((f) => f.tipo !== 'grupo').length, [visibles]);
  const items = [];
  for (let i = v.inicio; i < v.fin; i++) {
    const f = visibles[i];
    items.push(f.tipo === 'grupo' ? (
      <div key={`g-${f.cat}`} ref={v.medir(i)} className={`inv-item grupo${f.primero ? ' primero' : ''}`}>
        <div role="heading" aria-level={2} className="inv-grupo">{f.cat.toUpperCase()}</div>
      </div>
    ) : (
      <div key={f.p.id} ref={v.medir(i)} className="inv-item">
        <FilaProducto p={f.p} abierto={openId === f.p.id} onToggle={onToggle} onDuplicar={onDuplicar}
          onEditar={onEditar} onStock={onStock} />
      </div>
    ));
  }
  return (
    <div ref={v.refLista} className="inv-lista" data-filas={nProductos}
      style={{ paddingTop: v.antes, paddingBottom: v.despues }}>
      {items}
    </div>
  );
}

export function Inventario() {
  const lista = useProductos();
  const [q, setQ] = useState('');
  const [cat, setCat] = useState(TODAS);
  const [orden, setOrden] = useState('cat');
  const [reponer, setReponer] = useState(false);
  const [edit, setEdit] = useState(null); // null closed, else { p } with p null for a new product
  const [openId, setOpenId] = useState(null);

  const fig = derivado(lista, 'figuras', () => figuras(lista));
  const listaChips = derivado(lista, 'chips', () => chips(lista));
  const nRep = derivado(lista, 'reponer', () => nReponer(lista));
  const visibles = derivado(lista, JSON.stringify(['filas', q, cat, orden, reponer]),
    () => filas(lista, { q, cat, orden, reponer }));

  const alternarPanel = useCallback((id) => setOpenId((o) => (o === id ? null : id)), []);
  const duplicar = useCallback((p) => setEdit({ p: copiaDuplicado(p) }), []);
  const editar = useCallback((p) => setEdit({ p }), []);
  const cerrar = () => setEdit(null);
  const editId = edit && edit.p && edit.p.id != null ? edit.p.id : null;
  const pedirBorrar = () => {
    if (!window.confirm(CONFIRMAR_BORRAR)) return;
    borrarProducto(editId);
    cerrar();
  };

  return (
    <div>
      <H sub="Tus productos con tallas, colores y stock. Aquí sí se ven los costos."
        right={<button type="button" style={btnPri} onClick={() => setEdit({ p: null })}>＋ Nuevo producto</button>}>
        Inventario
      </H>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(180px, 1fr))', gap: 12, marginBottom: 16 }}>
        <Figura label="Invertido (costo)" valor={fig.invertido} />
        <Figura label="Valor a la venta" valor={fig.venta} />
        <Figura label="Ganancia potencial" valor={fig.ganancia} color={OK} />
      </div>

      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 10, alignItems: 'center', marginBottom: 12 }}>
        <input type="search" aria-label="Buscar" placeholder="🔍 Buscar…" value={q} onChange={(e) => setQ(e.target.value)}
          style={{ ...inp, maxWidth: 240 }} />
        <select aria-label="Orden" value={orden} onChange={(e) => setOrden(e.target.value)} style={{ ...inp, width: 'auto' }}>
          {ORDENES.map((o) => <option key={o.key} value={o.key}>{o.txt}</option>)}
        </select>
        <button type="button" aria-pressed={reponer} onClick={() => setReponer(!reponer)}
          style={{ border: `1.5px solid ${AMBER}`, borderRadius: 999, padding: '7px 14px', fontWeight: 700, fontSize: 13,
            cursor: 'pointer', fontFamily: 'inherit',
            background: reponer ? AMBER : `color-mix(in srgb, ${AMBER} 12%, transparent)`, color: reponer ? INK : AMBER }}>
          {`⚠️ Por reponer (${nRep})`}
        </button>
      </div>

      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, marginBottom: 16 }}>
        {listaChips.map((c) => (
          <button key={c.cat} type="button" aria-pressed={cat === c.cat} style={chip(cat === c.cat)}
            onClick={() => setCat(c.cat)}>{`${c.cat} · ${c.n}`}</button>
        ))}
      </div>

      {visibles.length === 0 ? (
        <Card style={{ padding: 22, textAlign: 'center', color: 'var(--text3)' }}>{reponer ? VACIO_REPONER : VACIO}</Card>
      ) : (
        <Lista visibles={visibles} openId={openId} onToggle={alternarPanel} onDuplicar={duplicar} onEditar={editar}
          onStock={cambiarStock} />
      )}

      {edit && (
        <ProductoModal producto={edit.p} onClose={cerrar}
          onSave={(p) => { guardarProducto(p); cerrar(); }}
          onDelete={editId != null ? pedirBorrar : undefined} />
      )}
    </div>
  );
}
