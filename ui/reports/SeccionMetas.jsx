// "Punto de equilibrio y metas": break-even, the profit goal and the price traffic light. The
// only editor of the finance settings; it reads the fixed costs but never writes them.
import { useState } from 'react';
import { fmt, usd } from '../model/money.js';
import { useFinanzas, useGastosFijos } from '../store/colecciones.js';
import { cambiarFinanzas } from './acciones.js';
import { AvisoCampo, Badge, lab } from '../kit/ui.jsx';
import { NumeroCorto, useTextoNumero } from '../kit/CampoNumero.jsx';
import { leerCampo } from '../model/numero.js';
import { modeloMetas } from './metas.js';
import { TXT } from './textos.js';
import { Rejilla, Tarjeta, Barra, ROJO, cabeza } from './piezas.jsx';

const T = TXT.metas;

export function SeccionMetas({ ventasPeriodo, costoPeriodo, ventasMes, bcv }) {
  const finanzas = useFinanzas();
  const fijos = useGastosFijos();
  const [meta, setMeta] = useState('');
  const f = modeloMetas({ ventasPeriodo, costoPeriodo, ventasMes, fijos, finanzas, meta, now: Date.now() });

  const setMargen = (texto) => cambiarFinanzas(() => ({ margenManual: texto }));
  const setUmbral = (campo, valor) => cambiarFinanzas((fin) => ({ semaforo: { ...fin.semaforo, [campo]: valor } }));
  // The typed margin is stored as its text (an empty one goes back to the real margin).
  const [margenTexto, onMargen] = useTextoNumero(f.campoMargen, (_, texto) => setMargen(texto), 'porcentaje');
  const margenLeido = leerCampo(margenTexto, 'porcentaje');
  const metaLeida = leerCampo(meta, 'dinero');

  return (
    <section style={{ marginTop: 26 }}>
      <h2 style={{ ...cabeza, fontSize: 20, margin: '0 0 14px' }}>{T.titulo}</h2>

      <Tarjeta titulo={T.fijos} style={{ marginBottom: 14 }}
        right={<Badge color="#C69749">{T.fijosTotal(fmt(f.fijosTotal))}</Badge>}>
        <p style={{ margin: 0, color: 'var(--text2)', fontSize: 13.5 }}>
          Se toman de tus <b>gastos fijos</b> (pantalla Gastos). Edítalos allí y aquí se actualiza el punto de equilibrio.
        </p>
      </Tarjeta>

      <Tarjeta titulo={T.pe} style={{ marginBottom: 14 }} right={(
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 13, color: 'var(--text3)' }}>
          <label htmlFor="velk-margen" style={{ fontWeight: 700 }}>{T.margen}</label>
          <NumeroCorto id="velk-margen" texto={margenTexto} onTexto={onMargen} lectura={margenLeido}
            avisoId="velk-margen-aviso" style={{ width: 76, textAlign: 'center', padding: '6px 8px' }} />
          <span>%</span>
          {f.sobrescrito && (
            <button type="button" onClick={() => setMargen(null)}
              style={{ marginLeft: 4, fontSize: 12, padding: '5px 9px', borderRadius: 8, cursor: 'pointer',
                border: '1px solid var(--line2)', background: 'var(--surface2)', color: 'var(--text2)' }}>
              {T.usarReal(f.mRealRed == null ? '—' : f.mRealRed)}
            </button>
          )}
        </div>
      )}>
        <AvisoCampo id="velk-margen-aviso" error={margenLeido.error} eco={margenLeido.eco} style={{ marginTop: -8, marginBottom: 10 }} />
        <PuntoEquilibrio f={f} ventasMes={ventasMes} bcv={bcv} />
      </Tarjeta>

      <Rejilla min={300}>
        <Tarjeta titulo={T.ganar}>
          <label htmlFor="velk-meta" style={lab}>{T.ganarLabel}</label>
          <NumeroCorto id="velk-meta" placeholder={T.ganarPh} texto={meta} onTexto={setMeta} lectura={metaLeida}
            avisoId="velk-meta-aviso" />
          <AvisoCampo id="velk-meta-aviso" error={metaLeida.error} eco={metaLeida.eco} />
          {f.ventasNec != null && (
            <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap', marginTop: 14 }}>
              <Figura txt={T.debes} valor={usd(f.ventasNec)} />
              <Figura txt={T.diaria(f.diasMes)} valor={usd(f.metaDiaria)} color="var(--accent)" />
            </div>
          )}
          {f.mUsado == null && <p style={{ color: 'var(--text3)', fontSize: 13, margin: '12px 0 0' }}>{T.definir}</p>}
        </Tarjeta>

        <Tarjeta titulo={T.semaforo} sub={T.semaforoSub}>
          <div style={{ display: 'flex', gap: 12 }}>
            <Umbral id="velk-amarillo" txt={T.amarillo} valor={f.semaforo.amarillo} set={(t) => setUmbral('amarillo', t)} />
            <Umbral id="velk-verde" txt={T.verde} valor={f.semaforo.verde} set={(t) => setUmbral('verde', t)} />
          </div>
          <p style={{ color: 'var(--text3)', fontSize: 12.5, margin: '12px 0 0' }}>
            {T.leyenda(f.semaforo.amarillo, f.semaforo.verde)}
          </p>
        </Tarjeta>
      </Rejilla>
    </section>
  );
}

function PuntoEquilibrio({ f, ventasMes, bcv }) {
  if (f.mUsado == null) return <p style={{ margin: 0, color: 'var(--text2)', fontSize: 13.5 }}>{T.sinMargen}</p>;
  if (f.pe == null) return <p style={{ margin: 0, color: ROJO, fontSize: 13.5, fontWeight: 600 }}>{T.margenCero}</p>;
  const verde = f.cubierto;
  return (
    <div>
      <div>
        <span style={{ ...cabeza, fontSize: 30 }}>{usd(f.pe)}</span>
        <small style={{ color: 'var(--text3)', fontSize: 13 }}>{T.peMes(fmt(f.pe * bcv))}</small>
      </div>
      <p style={{ margin: '4px 0 12px', color: 'var(--text2)', fontSize: 13.5 }}>{T.peCubre}</p>
      <div role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={f.cobertura}>
        <Barra share={f.cobertura / 100} color={verde ? 'var(--green)' : 'var(--accent)'} alto={12} />
      </div>
      <p style={{ margin: '10px 0 0', fontWeight: 700, fontSize: 13.5, color: verde ? 'var(--green)' : 'var(--text)' }}>
        {verde ? T.cubierto(fmt(ventasMes - f.pe)) : T.llevas(fmt(ventasMes), fmt(f.pe - ventasMes))}
      </p>
    </div>
  );
}

function Figura({ txt, valor, color }) {
  return (
    <div style={{ flex: '1 1 140px', background: 'var(--surface2)', borderRadius: 12, padding: '10px 12px' }}>
      <div style={{ color: 'var(--text3)', fontSize: 12, fontWeight: 600 }}>{txt}</div>
      <div style={{ ...cabeza, fontSize: 22, color: color || 'var(--text)', marginTop: 2 }}>{valor}</div>
    </div>
  );
}

function Umbral({ id, txt, valor, set }) {
  const [texto, onTexto] = useTextoNumero(valor, set, 'porcentaje');
  const lectura = leerCampo(texto, 'porcentaje');
  return (
    <div style={{ flex: 1 }}>
      <label htmlFor={id} style={lab}>{txt}</label>
      <NumeroCorto id={id} texto={texto} onTexto={onTexto} lectura={lectura} avisoId={`${id}-aviso`} placeholder="0" />
      <AvisoCampo id={`${id}-aviso`} error={lectura.error} eco={lectura.eco} />
    </div>
  );
}
