// The WhatsApp catalogue: choose products in stock, preview the message, copy it or open WhatsApp.
import { useEffect, useMemo, useRef, useState } from 'react';
import { fmt } from '../model/money.js';
import { Icon } from '../kit/Icon.jsx';
import { Card, H, btnPri, btnSec } from '../kit/ui.jsx';
import { armarMensaje, productosConStock, urlWhatsApp } from './mensaje.js';
import { usePerfil, useProductos } from '../store/colecciones.js';
import { useBcv } from '../store/tasa.js';

const VERDE_WA = '#25D366';
const COPIADO_MS = 1800;

/** Copy through a temporary text area, for web views without the asynchronous clipboard. */
function copiarRespaldo(texto) {
  const ta = document.createElement('textarea');
  ta.value = texto;
  ta.setAttribute('readonly', '');
  ta.style.position = 'fixed';
  ta.style.opacity = '0';
  document.body.appendChild(ta);
  ta.select();
  try { document.execCommand('copy'); } catch { /* nothing more to try */ }
  document.body.removeChild(ta);
}

async function copiarTexto(texto) {
  const cb = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (cb && typeof cb.writeText === 'function') {
    try { await cb.writeText(texto); return; } catch { /* fall back below */ }
  }
  copiarRespaldo(texto);
}

function Casilla({ checked, onChange, children }) {
  return (
    <label style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '7px 0', cursor: 'pointer', fontSize: 14 }}>
      <input type="checkbox" checked={checked} onChange={onChange} style={{ width: 17, height: 17, accentColor: 'var(--accent)' }} />
      {children}
    </label>
  );
}

export function CatalogoWA() {
  const productos = useProductos();
  const perfil = usePerfil();
  const bcv = useBcv();
  const enStock = useMemo(() => productosConStock(productos), [productos]);
  const [sel, setSel] = useState(() => new Set(productosConStock(productos).map((p) => p.id)));
  const [conBs, setConBs] = useState(true);
  const [conTallas, setConTallas] = useState(true);
  const [copiado, setCopiado] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  const msg = useMemo(() => armarMensaje({ productos, sel, perfil, bcv, conBs, conTallas, now: Date.now() }),
    [productos, sel, perfil, bcv, conBs, conTallas]);

  const alternar = (id) => setSel((s) => {
    const n = new Set(s);
    if (n.has(id)) n.delete(id); else n.add(id);
    return n;
  });

  const copiar = async () => {
    await copiarTexto(msg);
    setCopiado(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopiado(false), COPIADO_MS);
  };

  const abrirWA = () => { window.open(urlWhatsApp(__VELK_WA_URL__, msg), '_blank'); };
  const vacio = msg === '';
  const apagado = vacio ? { opacity: 0.45, cursor: 'not-allowed' } : {};

  return (
    <div>
      <H sub="Elige las piezas, VELK arma el mensaje con precios en $ y Bs, y lo mandas a tus clientas y al estado de WhatsApp.">
        Catálogo WhatsApp
      </H>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(290px, 1fr))', gap: 16, alignItems: 'start' }}>
        <Card style={{ padding: '16px 18px' }}>
          <div style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 16, marginBottom: 8 }}>
            {`Piezas con stock (${enStock.length})`}
          </div>
          {enStock.length === 0 ? (
            <div style={{ color: 'var(--text3)', fontSize: 14 }}>No hay piezas con stock. Agrega inventario primero.</div>
          ) : (
            <>
              {enStock.map((p) => (
                <Casilla key={p.id} checked={sel.has(p.id)} onChange={() => alternar(p.id)}>
                  <span>{p.emoji || '👕'}</span>
                  <span style={{ flex: 1 }}>{p.name}</span>
                  <span style={{ color: 'var(--accent)', fontWeight: 700 }}>${fmt(p.price)}</span>
                </Casilla>
              ))}
              <div style={{ borderTop: '1px solid var(--line)', marginTop: 8, paddingTop: 6 }}>
                <Casilla checked={conBs} onChange={() => setConBs(!conBs)}>Precios en Bs</Casilla>
                <Casilla checked={conTallas} onChange={() => setConTallas(!conTallas)}>Tallas disponibles</Casilla>
              </div>
            </>
          )}
        </Card>

        <Card style={{ padding: '16px 18px' }}>
          <div style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 16, marginBottom: 8 }}>Vista previa del mensaje</div>
          <div data-testid="vista-previa" style={{ whiteSpace: 'pre-wrap', maxHeight: 340, overflowY: 'auto', fontSize: 13.5,
            lineHeight: 1.5, background: 'var(--surface2)', border: '1px solid var(--line)', borderRadius: 12, padding: 12,
            color: vacio ? 'var(--text3)' : 'var(--text)', wordBreak: 'break-word' }}>
            {vacio ? 'Elige al menos una pieza…' : msg}
          </div>
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, marginTop: 12 }}>
            <button type="button" style={{ ...btnPri, ...apagado }} disabled={vacio} onClick={copiar}>
              <Icon name="copy" size={15} /> {copiado ? '¡Copiado!' : 'Copiar mensaje'}
            </button>
            <button type="button" style={{ ...btnPri, background: VERDE_WA, color: '#fff', ...apagado }} disabled={vacio}
              onClick={abrirWA}>
              <Icon name="whatsapp" size={15} /> Abrir en WhatsApp
            </button>
          </div>
          <div style={{ fontSize: 12.5, color: 'var(--text3)', marginTop: 10 }}>
            Consejo: pégalo en tu estado de WhatsApp y en el grupo de clientas. Los *asteriscos* salen en negrita dentro de WhatsApp.
          </div>
        </Card>
      </div>
    </div>
  );
}
