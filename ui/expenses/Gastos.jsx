// The owner's expenses: monthly fixed costs registered with one tap a month, one-off expenses, and
// the current month's list.
import { useState } from 'react';
import { useGastos, useGastosFijos } from '../store/colecciones.js';
import { fmt, PAY, payName } from '../model/money.js';
import { diaMesCorto } from '../model/fechas.js';
import { PayPick } from '../kit/PayPick.jsx';
import { Icon } from '../kit/Icon.jsx';
import { AMBER, Badge, btnPri, btnSec, Card, ERR, H, inp, lab, OK } from '../kit/ui.jsx';
import { CampoNumero } from '../kit/CampoNumero.jsx';
import { montoDanado, TXT_DANADO } from '../model/numero.js';
import { entradaValida, fijoRegistrado, fijosPendientes, gastosDelMes, totalFijos } from './gastos.js';
import * as acciones from './acciones.js';

const ORO = '#C69749';

export const TXT = {
  titulo: 'Gastos',
  sub: 'Los fijos se repiten cada mes (alquiler, servicios, sueldos). Los del mes son puntuales.',
  fijosTitulo: '📌 Gastos fijos mensuales',
  fijosBadge: (total) => `Total: $${fmt(total)}/mes`,
  cadaMes: (monto) => `$${fmt(monto)} cada mes`,
  esteMesOk: '✓ Este mes',
  registrarEsteMes: 'Registrar este mes',
  quitarFijoTitulo: 'Quitar de los fijos',
  pendientes: (n, suma) => `Registrar los ${n} fijo(s) pendiente(s) de este mes · $${fmt(suma)}`,
  todosOk: '✓ Todos los gastos fijos de este mes ya están registrados.',
  nuevoFijo: 'Nuevo gasto fijo',
  nuevoFijoPh: 'Ej: Alquiler del local',
  monto: 'Monto',
  agregar: '＋ Agregar',
  nota: 'Se definen una sola vez. Cada mes tocas “Registrar” y entran al balance de ese mes.',
  puntualTitulo: '💸 Gasto del mes (puntual)',
  descripcion: 'Descripción',
  descripcionPh: 'Ej: Mercancía nueva, bolsas…',
  pagadoCon: 'Pagado con',
  registrarGasto: 'Registrar gasto',
  esteMes: 'Este mes',
  mesBadge: (total) => `Total: $${fmt(total)}`,
  gastoFijo: 'Gasto fijo',
  sinGastos: 'Sin gastos este mes.',
  borrarGasto: 'Borrar gasto',
  confirmarBorrar: '¿Borrar este gasto?',
  confirmarQuitarFijo: '¿Quitar este gasto fijo? No se registrará más cada mes.',
};

const tituloCard = { fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 16 };
const btnX = { background: 'transparent', border: 'none', color: ERR, fontSize: 20, lineHeight: 1, cursor: 'pointer',
  padding: '2px 6px', fontFamily: 'inherit' };
const deshabilitado = (on) => (on ? {} : { opacity: 0.45, cursor: 'not-allowed' });

/** The icon of an expense in the month list: a pin for a fixed cost's, else its method's. */
function IconoGasto({ g }) {
  if (g.fijoId != null) return <span>📌</span>;
  if (Object.prototype.hasOwnProperty.call(PAY, g.method)) {
    return <span style={{ color: PAY[g.method].color }}><Icon name={PAY[g.method].icon} size={18} /></span>;
  }
  return <span>💸</span>;
}

export function Gastos() {
  const gastos = useGastos();
  const fijos = useGastosFijos();
  const [desc, setDesc] = useState('');
  const [monto, setMonto] = useState('');
  const [method, setMethod] = useState('efectivo');
  const [fDesc, setFDesc] = useState('');
  const [fMonto, setFMonto] = useState('');

  const now = Date.now();
  const mes = gastosDelMes(gastos, now);
  const pendientes = fijosPendientes(fijos, gastos, now);
  const sumaPend = totalFijos(pendientes);
  const puedeGasto = entradaValida(desc, monto);
  const puedeFijo = entradaValida(fDesc, fMonto);

  const registrarGasto = () => {
    if (!entradaValida(desc, monto)) return;
    acciones.registrarGasto({ desc, monto, method });
    setDesc('');
    setMonto('');
  };
  const agregarFijo = () => {
    if (!entradaValida(fDesc, fMonto)) return;
    acciones.agregarFijo({ desc: fDesc, monto: fMonto });
    setFDesc('');
    setFMonto('');
  };
  const borrar = (id) => {
    if (!window.confirm(TXT.confirmarBorrar)) return;
    acciones.borrarGasto(id);
  };
  const quitar = (id) => {
    if (!window.confirm(TXT.confirmarQuitarFijo)) return;
    acciones.quitarFijo(id);
  };
  const registrar = (lista) => acciones.registrarFijos(lista);

  return (
    <div>
      <H sub={TXT.sub}>{TXT.titulo}</H>

      <Card style={{ padding: 18, marginBottom: 16 }}>
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 10, marginBottom: 12 }}>
          <div style={tituloCard}>{TXT.fijosTitulo}</div>
          {fijos.length > 0 && <Badge color={ORO}>{TXT.fijosBadge(totalFijos(fijos))}</Badge>}
        </div>
        {fijos.map((f) => (
          <div key={f.id} data-testid="fijo" style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 0',
            borderBottom: '1px solid var(--line)' }}>
            <div style={{ flex: 1, minWidth: 0 }}>
              <div style={{ fontWeight: 600 }}>{f.desc}</div>
              <div style={{ fontSize: 12.5, color: montoDanado(f.monto) ? ERR : 'var(--text3)' }}>
                {montoDanado(f.monto) ? TXT_DANADO : TXT.cadaMes(f.monto)}
              </div>
            </div>
            {fijoRegistrado(gastos, f, now)
              ? <Badge color={OK}>{TXT.esteMesOk}</Badge>
              : <button type="button" style={{ ...btnSec, padding: '6px 10px', fontSize: 12.5 }}
                onClick={() => registrar([f])}>{TXT.registrarEsteMes}</button>}
            <button type="button" title={TXT.quitarFijoTitulo} aria-label={TXT.quitarFijoTitulo} style={btnX}
              onClick={() => quitar(f.id)}>×</button>
          </div>
        ))}
        {pendientes.length > 0 && (
          <button type="button" style={{ ...btnPri, width: '100%', marginTop: 12 }}
            onClick={() => registrar(pendientes)}>{TXT.pendientes(pendientes.length, sumaPend)}</button>
        )}
        {fijos.length > 0 && pendientes.length === 0 && (
          <div style={{ color: OK, fontSize: 13.5, fontWeight: 600, marginTop: 12 }}>{TXT.todosOk}</div>
        )}
        <div style={{ display: 'flex', gap: 10, alignItems: 'flex-end', flexWrap: 'wrap', marginTop: 14 }}>
          <label style={{ flex: '2 1 200px' }}>
            <span style={lab}>{TXT.nuevoFijo}</span>
            <input style={inp} value={fDesc} placeholder={TXT.nuevoFijoPh} onChange={(e) => setFDesc(e.target.value)} />
          </label>
          <CampoNumero label={TXT.monto} texto={fMonto} onTexto={setFMonto} style={{ flex: '1 1 120px' }} />
          <button type="button" disabled={!puedeFijo} onClick={agregarFijo}
            style={{ ...btnPri, ...deshabilitado(puedeFijo) }}>{TXT.agregar}</button>
        </div>
        <div style={{ fontSize: 12.5, color: 'var(--text3)', marginTop: 10 }}>{TXT.nota}</div>
      </Card>

      <Card style={{ padding: 18, marginBottom: 20 }}>
        <div style={{ ...tituloCard, marginBottom: 12 }}>{TXT.puntualTitulo}</div>
        <label style={{ display: 'block', marginBottom: 10 }}>
          <span style={lab}>{TXT.descripcion}</span>
          <input style={inp} value={desc} placeholder={TXT.descripcionPh} onChange={(e) => setDesc(e.target.value)} />
        </label>
        <CampoNumero label={TXT.monto} texto={monto} onTexto={setMonto} style={{ marginBottom: 10 }} />
        <span style={lab}>{TXT.pagadoCon}</span>
        <PayPick value={method} onChange={setMethod} />
        <button type="button" disabled={!puedeGasto} onClick={registrarGasto}
          style={{ ...btnPri, width: '100%', marginTop: 14, ...deshabilitado(puedeGasto) }}>{TXT.registrarGasto}</button>
      </Card>

      <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 10 }}>
        <div style={{ ...tituloCard, fontSize: 18 }}>{TXT.esteMes}</div>
        <Badge color={AMBER}>{TXT.mesBadge(mes.total)}</Badge>
      </div>
      {mes.lista.length === 0 && <Card style={{ padding: 16, color: 'var(--text3)' }}>{TXT.sinGastos}</Card>}
      {mes.lista.map((g) => (
        <Card key={g.id} data-testid="gasto" style={{ padding: '12px 14px', marginBottom: 8, display: 'flex',
          alignItems: 'center', gap: 12 }}>
          <div style={{ fontSize: 20, width: 26, textAlign: 'center' }}><IconoGasto g={g} /></div>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontWeight: 600 }}>{g.desc}</div>
            <div style={{ fontSize: 12.5, color: 'var(--text3)' }}>
              {`${diaMesCorto(g.ts)} · ${g.fijoId != null ? TXT.gastoFijo : payName(g.method)}`}
            </div>
          </div>
          <div style={{ fontWeight: 700, color: ERR }}>{montoDanado(g.monto) ? TXT_DANADO : `-$${fmt(g.monto)}`}</div>
          <button type="button" aria-label={TXT.borrarGasto} style={btnX} onClick={() => borrar(g.id)}>×</button>
        </Card>
      ))}
    </div>
  );
}
