// The owner's stock view: figures, filters, product rows, quick stock changes and the editor.
import { memo, useCallback, useMemo, useState } from 'react';
import { EMOJI_DEFECTO, n0, stockOf, vLabel } from '../model/catalogo.js';
import { fmt } from '../model/money.js';
import { Icon } from '../shell/kit/Icon.jsx';
import { AMBER, Card, ERR, H, INK, OK, btnPri, btnSec, inp } from '../shell/kit/ui.jsx';
import {
  ORDENES, TODAS, ajustarStock, borrar, chips, copiaDuplicado, estadoStock, figuras, filas, guardar, nReponer,
} from './lista.js';
import { ProductoModal } from './ProductoModal.jsx';
import { imagenInline } from '../model/imagen.js';

export const CONFIRMAR_BORRAR = '¿Eliminar este producto del inventario?';
const VACIO_REPONER = '🎉 Nada por reponer con este filtro.';
const VACIO = 'No hay productos todavía. Toca “＋ Nuevo producto”.';
const COLOR_ESTADO = { agotado: ERR, bajo: AMBER, normal: 'var(--text3)' };

const chip = (activo) => ({
  border: `1px solid ${activo ? 'var(--accent)' : 'var(--line2)'}`, background: activo ? 'var(--accent)' : 'var(--surface2)',
  color: activo ? INK : 'var(--text2)', borderRadius: 999, padding: '6px 12px', fontSize: 13, fontWeight: 600,
  cursor: 'pointer', fontFamily: 'inherit', whiteSpace: 'nowrap',
});
const btnIcono = { ...btnSec, padding: '7px 10px', fontSize: 13, borderRadius: 10 };
const btnMasMenos = { ...btnSec, padding: 0, width: 26, height: 26, borderRadius: 8, fontSize: 15, lineHeight: 1 };

export function Miniatura({ p, size = 46 }) {
  const box = { width: size, height: size, borderRadius: 10, flexShrink: 0 };
  if (imagenInline(p.img)) return <img src={imagenInline(p.img)} alt="" style={{ ...box, objectFit: 'cover', display: 'block' }} />;
  return (
    <div style={{ ...box, display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: size * 0.52,
      background: 'var(--surface2)' }}>{p.emoji || EMOJI_DEFECTO}</div>
  );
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
    <div style={{ padding: '10px 14px 14px', borderTop: '1px solid var(--line)' }}>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
        {(p.variants || []).map((v, i) => {
          const lbl = vLabel(v);
          const n = n0(v.stock);
          return (
            <div key={i} style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '5px 8px',
              border: '1px solid var(--line2)', borderRadius: 10, background: 'var(--surface2)', fontSize: 13 }}>
              <span style={{ fontWeight: 600 }}>{lbl}</span>
              <button type="button" aria-label={`Restar ${lbl}`} style={btnMasMenos} onClick={() => onStock(i, -1)}>−</button>
              <span data-testid="stock-variante" style={{ minWidth: 18, textAlign: 'center', fontWeight: 700,
                color: n === 0 ? ERR : 'var(--text)' }}>{n}</span>
              <button type="button" aria-label={`Sumar ${lbl}`} style={btnMasMenos} onClick={() => onStock(i, 1)}>+</button>
            </div>
          );
        })}
      </div>
      <div style={{ fontSize: 12, color: 'var(--text3)', marginTop: 10 }}>
        Ajusta el stock con − / +. Para agregar tallas, cambiar precios, duplicar o eliminar, usa 📋 / ✏️.
      </div>
    </div>
  );
}

// Rows skip layout and paint while off screen, and a row re-renders only when its product or
// its panel changes, so long catalogues stay quick to open and to search.
const FilaProducto = memo(function FilaProducto({ p, abierto, onToggle, onDuplicar, onEditar, onStock }) {
  const s = stockOf(p);
  const est = estadoStock(s);
  return (
    <Card data-testid="producto" style={{ marginBottom: 8, overflow: 'hidden', contentVisibility: 'auto',
      containIntrinsicSize: 'auto 68px' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, padding: '10px 14px' }}>
        <Miniatura p={p} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div data-testid="nombre" style={{ fontWeight: 700, fontSize: 15, overflow: 'hidden', textOverflow: 'ellipsis' }}>{p.name}</div>
          <div style={{ fontSize: 12.5, color: 'var(--text3)', marginTop: 2 }}>
            {p.cat}
            {p.codigo ? ` · 🔲 ${p.codigo}` : ''}
            {' · '}
            <span style={{ color: COLOR_ESTADO[est.nivel], fontWeight: est.nivel === 'normal' ? 400 : 700 }}>{est.txt}</span>
          </div>
        </div>
        <div style={{ textAlign: 'right' }}>
          <div style={{ color: 'var(--accent)', fontWeight: 800, fontSize: 16 }}>${fmt(p.price)}</div>
          <div style={{ fontSize: 12, color: 'var(--text3)' }}>
            costo ${fmt(p.cost)} · <span style={{ color: OK }}>+${fmt(n0(p.price) - n0(p.cost))}</span>
          </div>
        </div>
        <div style={{ display: 'flex', gap: 6 }}>
          <button type="button" style={btnIcono} aria-expanded={abierto} onClick={() => onToggle(p.id)}>
            {abierto ? '▲ Cerrar' : 'Tallas ▾'}
          </button>
          <button type="button" style={btnIcono} aria-label="Duplicar" title="Duplicar (ej: mismo modelo en otro color)"
            onClick={() => onDuplicar(p)}>📋</button>
          <button type="button" style={btnIcono} title="Editar" onClick={() => onEditar(p)}><Icon name="pencil" size={15} /></button>
        </div>
      </div>
      {abierto && <PanelTallas p={p} onStock={(i, d) => onStock(p.id, i, d)} />}
    </Card>
  );
});

export function Inventario({ productos, setProductos }) {
  const [q, setQ] = useState('');
  const [cat, setCat] = useState(TODAS);
  const [orden, setOrden] = useState('cat');
  const [reponer, setReponer] = useState(false);
  const [edit, setEdit] = useState(null); // null closed, else { p } with p null for a new product
  const [openId, setOpenId] = useState(null);

  const lista = productos || [];
  const fig = useMemo(() => figuras(lista), [lista]);
  const listaChips = useMemo(() => chips(lista), [lista]);
  const nRep = useMemo(() => nReponer(lista), [lista]);
  const visibles = useMemo(() => filas(lista, { q, cat, orden, reponer }), [lista, q, cat, orden, reponer]);

  const save = (p) => setProductos((old) => guardar(old, p));
  // From the list as it is when the change applies, so quick repeated taps all count.
  const cambiarStock = useCallback((id, i, d) => setProductos((old) => {
    const cur = old.find((x) => x.id === id);
    return cur ? guardar(old, ajustarStock(cur, i, d)) : old;
  }), [setProductos]);
  const alternarPanel = useCallback((id) => setOpenId((o) => (o === id ? null : id)), []);
  const duplicar = useCallback((p) => setEdit({ p: copiaDuplicado(p) }), []);
  const editar = useCallback((p) => setEdit({ p }), []);
  const cerrar = () => setEdit(null);
  const editId = edit && edit.p && edit.p.id != null ? edit.p.id : null;
  const pedirBorrar = () => {
    if (!window.confirm(CONFIRMAR_BORRAR)) return;
    setProductos((old) => borrar(old, editId));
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
      ) : visibles.map((f) => (f.tipo === 'grupo' ? (
        <div key={`g-${f.cat}`} role="heading" aria-level={2} style={{ fontSize: 12, fontWeight: 800, letterSpacing: 0.8,
          color: 'var(--text3)', margin: `${f.primero ? 0 : 8}px 2px 6px` }}>{f.cat.toUpperCase()}</div>
      ) : (
        <FilaProducto key={f.p.id} p={f.p} abierto={openId === f.p.id}
          onToggle={alternarPanel} onDuplicar={duplicar} onEditar={editar} onStock={cambiarStock} />
      )))}

      {edit && (
        <ProductoModal producto={edit.p} onClose={cerrar}
          onSave={(p) => { save(p); cerrar(); }}
          onDelete={editId != null ? pedirBorrar : undefined} />
      )}
    </div>
  );
}
