// "Inicio": today's selling, the sale button, the size of the inventory and the stock alerts.
// Figures that reveal costs appear only while the owner has unlocked the system.
import { usd, bs } from '../model/money.js';
import { H, Badge, btnPri, OK, ERR, AMBER } from '../kit/ui.jsx';
import { Icon } from '../kit/Icon.jsx';
import { modeloHome, listaCorta } from './inicio.js';
import { TXT } from './textos.js';
import { Rejilla, Tarjeta, Cifra, cabeza } from './piezas.jsx';
import { usePerfil, useProductos, useVentas } from '../store/colecciones.js';
import { useBcv } from '../store/tasa.js';

const T = TXT.home;

/**
 * `go(id)` opens a screen, `irVender` the cashier's; `unlocked` while the owner is in. `entrada`
 * when the screen is opened from another one: it comes in as the others do. The first screen of
 * a start is drawn as it stays, with nothing to fade in.
 */
export function Home({ go, irVender, unlocked, entrada = false }) {
  const productos = useProductos();
  const ventas = useVentas();
  const bcv = useBcv();
  const perfil = usePerfil();
  const raruzuNombre = perfil ? perfil.nombre : '';
  const h = modeloHome(ventas, productos, Date.now());
  const emoji = (e) => <span aria-hidden="true" style={{ fontSize: 16 }}>{e}</span>;

  return (
    <div style={entrada ? { animation: 'fadeUp .3s ease' } : undefined}>
      <H sub={T.sub(raruzuNombre)}>{T.titulo}</H>

      <Rejilla min={150}>
        <Cifra icono={<Icon name="cart" size={16} />} caption={T.ventasHoy} valor={usd(h.totalHoy)} sub={bs(h.totalHoy, bcv)} />
        <Cifra icono={emoji('📦')} caption={T.prendasHoy} valor={String(h.uniHoy)} sub={T.ventasN(h.nHoy)} />
        {unlocked && (
          <Cifra icono={emoji('💰')} caption={T.ganHoy} valor={usd(h.gananciaHoy)} color={OK} sub={T.ganHoySub} />
        )}
      </Rejilla>

      <button type="button" onClick={irVender}
        style={{ ...btnPri, width: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 10,
          padding: '16px 18px', fontSize: 16, borderRadius: 14, marginBottom: 14 }}>
        <Icon name="cart" size={20} />{T.registrar}
      </button>

      <Rejilla min={260}>
        <Tarjeta titulo={<span style={{ display: 'inline-flex', alignItems: 'center', gap: 8 }}><Icon name="shirt" size={17} />{T.inventario}</span>}
          right={(
            <button type="button" onClick={() => go('inventario')}
              style={{ background: 'none', border: 'none', padding: 0, cursor: 'pointer', color: 'var(--accent)',
                fontWeight: 700, fontSize: 13.5 }}>
              {T.administrar}
            </button>
          )}>
          <div style={{ display: 'flex', gap: 26, flexWrap: 'wrap' }}>
            <Numero valor={String(h.nProductos)} txt={T.productos} />
            <Numero valor={String(h.uniInv)} txt={T.prendasStock} />
            {unlocked && <Numero valor={usd(h.invCosto)} txt={T.invertido} />}
          </div>
        </Tarjeta>

        <Tarjeta titulo={T.alertas}>
          {h.agotados.length === 0 && h.bajos.length === 0 ? (
            <p style={{ margin: 0, color: 'var(--text2)', fontSize: 13.5 }}>{T.enOrden}</p>
          ) : (
            <div style={{ display: 'grid', gap: 10 }}>
              {h.agotados.length > 0 && (
                <Alerta color={ERR} badge={T.agotados} texto={listaCorta(h.agotados.map((p) => String(p.name ?? '')))} />
              )}
              {h.bajos.length > 0 && (
                <Alerta color={AMBER} badge={T.pocoStock}
                  texto={listaCorta(h.bajos.map((b) => `${b.p.name ?? ''} (${b.stock})`))} />
              )}
            </div>
          )}
        </Tarjeta>
      </Rejilla>
    </div>
  );
}

function Numero({ valor, txt }) {
  return (
    <div>
      <div style={{ ...cabeza, fontSize: 26 }}>{valor}</div>
      <div style={{ color: 'var(--text3)', fontSize: 12.5 }}>{txt}</div>
    </div>
  );
}

function Alerta({ color, badge, texto }) {
  return (
    <div style={{ fontSize: 13.5, color: 'var(--text2)', lineHeight: 1.6 }}>
      <Badge color={color} style={{ marginRight: 8 }}>{badge}</Badge>{texto}
    </div>
  );
}
