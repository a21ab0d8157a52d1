// The record export with its import ("Respaldo de datos") and the two-step data reset.
import { useEffect, useRef, useState } from 'react';
import { store, recargar } from '../store/store.js';
import {
  MSG, BORRAR_KEYS, nombreRespaldo, respaldoRegistros, textoRegistros, preguntaRestaurar, pedidoRegistros, mensajeRechazo,
} from '../backup/respaldo.js';
import { exportarEnHost, conProgreso } from '../backup/exportar.js';
import { revisarArchivo, conAvance } from '../backup/importar.js';
import { hayHost } from '../host/cliente.js';
import { descargarTexto, tomarArchivo, ACEPTA_JSON } from '../model/archivos.js';
import { Sec, btnPri, btnSec, ERR } from '../kit/ui.jsx';

/** How long the reset button stays armed waiting for the confirming press. */
export const ARMADO_MS = 4000;

const nota = { fontSize: 13.5, color: 'var(--text2)', margin: '0 0 12px' };

export function RespaldoDatos({ ahora = Date.now, alTerminar = recargar }) {
  const picker = useRef(null);
  const [trabajando, setTrabajando] = useState('');

  const respaldar = async () => {
    if (hayHost()) {
      // The host writes the file from its own rows: the page never builds tens of megabytes.
      await conProgreso(() => exportarEnHost(pedidoRegistros(ahora())), setTrabajando);
      setTrabajando('');
      return;
    }
    const doc = respaldoRegistros((k) => store.getText(k), ahora());
    descargarTexto(nombreRespaldo(doc.fecha), textoRegistros(doc), 'application/json');
  };

  const restaurar = async (e) => {
    const file = tomarArchivo(e);
    if (!file) return;
    // The whole file is checked before the owner is asked, and nothing is written before they agree.
    let leido = null;
    await conAvance(async () => {
      try { leido = await revisarArchivo(file, 'registros'); } catch { /* unreadable: refused below */ }
    }, setTrabajando);
    setTrabajando('');
    if (!leido || leido.rechazo) { window.alert(leido ? mensajeRechazo(leido.rechazo, 'registros') : MSG.registrosInvalido); return; }
    if (!window.confirm(preguntaRestaurar(leido.fecha, { pin: leido.pin }))) {
      leido.descartar();
      return;
    }
    // Every key of the file in one transaction: a failure leaves the store as it was.
    let ok = true;
    await conAvance(async () => {
      try { await leido.escribir(); } catch { ok = false; }
    }, setTrabajando);
    setTrabajando('');
    if (!ok) { window.alert(MSG.registrosFallo); return; }
    window.alert(MSG.registrosHecho);
    await alTerminar();
  };

  return (
    <Sec icon="💾" title="Respaldo de datos">
      <p style={nota}>
        Descarga un archivo con <b>todo</b> (inventario, ventas, gastos, fijos, cierres y configuración). Guárdalo en un
        pendrive o en la nube. Si la PC falla o cambias de equipo, lo restauras aquí.
      </p>
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
        <button type="button" style={btnPri} onClick={respaldar}>⬇️ Descargar respaldo</button>
        <button type="button" style={btnSec} onClick={() => picker.current && picker.current.click()}>⬆️ Restaurar respaldo</button>
        <input ref={picker} type="file" accept={ACEPTA_JSON} onChange={restaurar} style={{ display: 'none' }}
          data-testid="respaldo-registros-archivo" />
      </div>
      {trabajando && <div role="status" style={{ marginTop: 10, fontSize: 13.5, color: 'var(--text3)' }}>{trabajando}</div>}
    </Sec>
  );
}

export function BorrarDatos({ alTerminar = recargar }) {
  const [armado, setArmado] = useState(false);

  useEffect(() => {
    if (!armado) return undefined;
    const t = setTimeout(() => setArmado(false), ARMADO_MS);
    return () => clearTimeout(t);
  }, [armado]);

  const borrarDatos = async () => {
    if (!armado) { setArmado(true); return; }
    // What is about to go is kept in a copy first, when it is not in one already.
    await store.copiaAntes();
    for (const k of BORRAR_KEYS) store.del(k);
    await alTerminar();
  };

  return (
    <Sec icon="🗑️" title="Datos del negocio">
      <p style={nota}>
        Borra productos, ventas y gastos para empezar de cero. <b>No</b> se borran tu PIN ni tus ajustes.
      </p>
      <button type="button" onClick={borrarDatos}
        style={{ ...btnSec, fontWeight: 700, border: `1px solid ${ERR}`,
          ...(armado ? { background: ERR, color: '#fff' }
            : { background: `color-mix(in srgb, ${ERR} 10%, transparent)`, color: ERR }) }}>
        {armado ? '⚠️ Toca otra vez para confirmar' : 'Borrar datos del negocio'}
      </button>
    </Sec>
  );
}
