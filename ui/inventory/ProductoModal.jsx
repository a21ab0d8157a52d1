// The product editor: a working copy of one product, saved whole on "Guardar".
import { useEffect, useRef, useState } from 'react';
import { CATS, EMOJIS, TALLAS_CALZ, TALLAS_ROPA } from '../model/catalogo.js';
import { fmt } from '../model/money.js';
import { FZ_COLOR, FZ_TXT, fzSemaforo } from '../model/formulas.js';
import { Icon } from '../kit/Icon.jsx';
import { AvisoCampo, ERR, INK, Modal, OK, btnPri, btnSec, inp, lab } from '../kit/ui.jsx';
import { CampoNumero, NumeroCorto } from '../kit/CampoNumero.jsx';
import { leerCampo } from '../model/numero.js';
import { useFinanzas } from '../store/colecciones.js';
import {
  SUGERENCIAS, agregarFila, agregarTallas, copiaTrabajo, esValido, filaRepetida, precios, productoGuardado,
  quitarFila, semaforoDe, sugerencia, textoRepetida,
} from './editor.js';
import { FOTO_ILEGIBLE, FOTO_NO_GUARDADA, comprimirImg, guardarFoto } from './foto.js';
import { fotoDeProducto } from '../model/imagen.js';

const chipSel = (on) => ({
  border: `1px solid ${on ? 'var(--accent)' : 'var(--line2)'}`, background: on ? 'var(--accent)' : 'var(--surface2)',
  color: on ? INK : 'var(--text2)', borderRadius: 999, padding: '6px 11px', fontSize: 13, fontWeight: 600,
  cursor: 'pointer', fontFamily: 'inherit',
});
const btnChico = { ...btnSec, padding: '6px 10px', fontSize: 12.5, borderRadius: 9 };
const COLS = '1fr 1.2fr 80px 34px';

export function ProductoModal({ producto, onSave, onClose, onDelete }) {
  const [w, setW] = useState(() => copiaTrabajo(producto));
  const [picker, setPicker] = useState(false);
  const finanzas = useFinanzas();
  const fileRef = useRef(null);
  const abierto = useRef(true);
  useEffect(() => { abierto.current = true; return () => { abierto.current = false; }; }, []);

  const set = (campo) => (val) => setW((x) => ({ ...x, [campo]: val }));
  const setFilas = (f) => setW((x) => ({ ...x, variants: f(x.variants) }));
  const setFila = (i, campo, val) => setFilas((rows) => rows.map((r, j) => (j === i ? { ...r, [campo]: val } : r)));

  const { c, pr, marg, margPct } = precios(w);
  const sem = pr > 0 ? fzSemaforo(pr, c, semaforoDe(finanzas)) : null;
  const repetida = filaRepetida(w.variants);
  const valido = esValido(w);
  const esEdicion = producto != null && producto.id != null;

  const guardar = () => {
    if (!valido) return;
    onSave(productoGuardado(w, { id: esEdicion ? producto.id : undefined, now: Date.now() }));
  };

  const onFoto = (e) => {
    const file = e.target.files && e.target.files[0];
    e.target.value = ''; // picking the same file again must be handled again
    if (!file) return;
    comprimirImg(file).then(
      (url) => guardarFoto(url).then(
        (ref) => { if (abierto.current) set('img')(ref); },
        () => { if (abierto.current) window.alert(FOTO_NO_GUARDADA); },
      ),
      () => { if (abierto.current) window.alert(FOTO_ILEGIBLE); },
    );
  };

  // A barcode reader types the code and then Enter: the Enter belongs to the reader, not to the dialog.
  const tragarEnter = (e) => { if (e.key === 'Enter') { e.preventDefault(); e.stopPropagation(); } };

  const footer = (
    <>
      {onDelete && (
        <button type="button" onClick={onDelete} style={{ ...btnSec, color: ERR, borderColor: ERR }}>
          <Icon name="trash" size={15} /> Eliminar
        </button>
      )}
      <span style={{ flex: 1 }} />
      <button type="button" style={btnSec} onClick={onClose}>Cancelar</button>
      <button type="button" style={{ ...btnPri, ...(valido ? {} : { opacity: 0.45, filter: 'grayscale(1)', cursor: 'not-allowed' }) }}
        disabled={!valido} onClick={guardar}>Guardar</button>
    </>
  );

  return (
    <Modal title={esEdicion ? 'Editar producto' : 'Nuevo producto'} onClose={onClose} footer={footer} max={560}>
      <div style={{ display: 'flex', gap: 12, alignItems: 'flex-end' }}>
        <button type="button" onClick={() => setPicker(!picker)} aria-label="Ícono"
          title={w.img ? 'La foto se muestra en vez del ícono' : 'Cambiar ícono'}
          style={{ width: 58, height: 58, borderRadius: 14, border: '1px solid var(--line2)', background: 'var(--surface2)',
            fontSize: 30, cursor: 'pointer', padding: 0, overflow: 'hidden', flexShrink: 0 }}>
          {fotoDeProducto(w.img)
            ? <img data-testid="foto-producto" src={fotoDeProducto(w.img)} alt="" style={{ width: '100%', height: '100%', objectFit: 'cover', display: 'block' }} />
            : w.emoji}
        </button>
        <label style={{ flex: 1 }}>
          <span style={lab}>Nombre del producto</span>
          <input autoFocus value={w.name} placeholder="Ej: Vestido midi floral" onChange={(e) => set('name')(e.target.value)}
            style={inp} />
        </label>
      </div>

      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, alignItems: 'center', marginTop: 10 }}>
        <button type="button" style={btnChico} onClick={() => fileRef.current && fileRef.current.click()}>
          📷 {w.img ? 'Cambiar foto' : 'Subir foto'}
        </button>
        {w.img && (
          <button type="button" style={{ ...btnChico, color: ERR, borderColor: ERR }} onClick={() => set('img')(null)}>
            × Quitar foto
          </button>
        )}
        <span style={{ fontSize: 12, color: 'var(--text3)' }}>Opcional · se guarda comprimida y liviana</span>
        <input ref={fileRef} type="file" accept="image/*" data-testid="archivo-foto" onChange={onFoto}
          style={{ display: 'none' }} />
      </div>

      {picker && (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, marginTop: 10, padding: 8, borderRadius: 12,
          background: 'var(--surface2)', border: '1px solid var(--line)' }}>
          {EMOJIS.map((em) => (
            <button key={em} type="button" aria-pressed={w.emoji === em}
              onClick={() => { set('emoji')(em); setPicker(false); }}
              style={{ width: 38, height: 38, fontSize: 21, borderRadius: 9, cursor: 'pointer', padding: 0,
                border: `1px solid ${w.emoji === em ? 'var(--accent)' : 'transparent'}`,
                background: w.emoji === em ? 'color-mix(in srgb, var(--accent) 22%, transparent)' : 'transparent' }}>{em}</button>
          ))}
        </div>
      )}

      <div style={{ marginTop: 14 }}>
        <span style={lab}>Categoría</span>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
          {CATS.map((ct) => (
            <button key={ct} type="button" aria-pressed={w.cat === ct} style={chipSel(w.cat === ct)}
              onClick={() => set('cat')(ct)}>{ct}</button>
          ))}
        </div>
      </div>

      <label style={{ display: 'block', marginTop: 14 }}>
        <span style={lab}>Código de barras (opcional)</span>
        <input value={w.codigo} placeholder="Escanéalo aquí con tu lector o escríbelo" onKeyDown={tragarEnter}
          onChange={(e) => set('codigo')(e.target.value)} style={inp} />
      </label>

      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 10, marginTop: 14 }}>
        <CampoNumero label="Costo (lo que te cuesta)" texto={w.cost} onTexto={set('cost')} pre="$" />
        <CampoNumero label="Precio de venta" texto={w.price} onTexto={set('price')} pre="$" />
      </div>

      {c > 0 && (
        <div data-testid="linea-precio" style={{ display: 'flex', flexWrap: 'wrap', gap: 6, alignItems: 'center', marginTop: 10 }}>
          <span style={{ fontSize: 12.5, color: 'var(--text3)' }}>Sugerir precio:</span>
          {SUGERENCIAS.map((m) => {
            const s = sugerencia(c, m);
            return <button key={m} type="button" style={btnChico} onClick={() => set('price')(s.texto)}>{s.label}</button>;
          })}
          {pr > 0 && (
            <span style={{ marginLeft: 'auto', display: 'flex', gap: 8, alignItems: 'center' }}>
              <span style={{ fontWeight: 700, fontSize: 13, color: marg >= 0 ? OK : ERR }}>
                {`Ganas $${fmt(marg)} (${fmt(margPct)}%)`}
              </span>
              {sem && (
                <span data-testid="semaforo" style={{ display: 'inline-flex', alignItems: 'center', gap: 6, fontSize: 12,
                  fontWeight: 700, borderRadius: 999, padding: '4px 10px', color: FZ_COLOR[sem.nivel],
                  background: `color-mix(in srgb, ${FZ_COLOR[sem.nivel]} 12%, transparent)` }}>
                  <span style={{ width: 8, height: 8, borderRadius: 4, background: FZ_COLOR[sem.nivel] }} />
                  {`${Math.round(sem.m)}% · ${FZ_TXT[sem.nivel]}`}
                </span>
              )}
            </span>
          )}
        </div>
      )}

      <div style={{ borderTop: '1px solid var(--line)', marginTop: 16, paddingTop: 14 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginBottom: 8 }}>
          <span style={{ ...lab, marginBottom: 0, flex: 1 }}>Tallas / colores y stock</span>
          <button type="button" style={btnChico} onClick={() => setFilas((r) => agregarTallas(r, TALLAS_ROPA))}>+ Ropa S–XXL</button>
          <button type="button" style={btnChico} onClick={() => setFilas((r) => agregarTallas(r, TALLAS_CALZ))}>+ Calzado 35–44</button>
        </div>
        <div style={{ display: 'grid', gridTemplateColumns: COLS, gap: 6, fontSize: 11.5, color: 'var(--text3)', fontWeight: 600 }}>
          <span>Talla</span><span>Color (opcional)</span><span style={{ textAlign: 'center' }}>Stock</span><span />
        </div>
        {w.variants.map((r, i) => {
          const stock = leerCampo(r.stock, 'unidades');
          const avisoId = `velk-stock-${i}`;
          return (
            <div key={i} data-testid="fila-variante" style={{ marginTop: 6 }}>
              <div style={{ display: 'grid', gridTemplateColumns: COLS, gap: 6 }}>
                <input aria-label="Talla" value={r.talla} placeholder="M / 38 / Único" onChange={(e) => setFila(i, 'talla', e.target.value)}
                  style={{ ...inp, padding: '8px 10px' }} />
                <input aria-label="Color" value={r.color} placeholder="Rosa" onChange={(e) => setFila(i, 'color', e.target.value)}
                  style={{ ...inp, padding: '8px 10px' }} />
                <NumeroCorto aria-label="Stock" texto={r.stock} onTexto={(t) => setFila(i, 'stock', t)} lectura={stock}
                  avisoId={avisoId} placeholder="0" style={{ padding: '8px 6px', textAlign: 'center' }} />
                <button type="button" aria-label="Quitar fila" onClick={() => setFilas((rows) => quitarFila(rows, i))}
                  style={{ ...btnChico, color: ERR, padding: 0 }}>×</button>
              </div>
              <AvisoCampo id={avisoId} error={stock.error} eco={stock.eco} style={{ textAlign: 'right' }} />
            </div>
          );
        })}
        <button type="button" onClick={() => setFilas(agregarFila)}
          style={{ ...btnChico, width: '100%', marginTop: 8, borderStyle: 'dashed', background: 'transparent' }}>
          ＋ Agregar talla/color
        </button>
        {repetida && (
          <div role="alert" style={{ color: ERR, fontSize: 13, fontWeight: 600, marginTop: 10 }}>{textoRepetida(repetida)}</div>
        )}
      </div>
    </Modal>
  );
}
