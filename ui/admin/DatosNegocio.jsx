// The record export with its import ("Respaldo de datos") and the two-step data reset.
import { useEffect, useRef, useState } from 'react';
import { store, recargar } from '../store/store.js';
import {
  MSG, BORRAR_KEYS, nombreRespaldo, respaldoRegistros, textoRegistros, leerRespaldoRegistros, preguntaRestaurar,
} from '../store/respaldo.js';
import { descargarJson, leerTexto, tomarArchivo, ACEPTA_JSON } from '../store/RespaldoCard.jsx';
import { Sec, btnPri, btnSec, ERR } from '../shell/kit/ui.jsx';

/** How long the reset button stays armed waiting for the confirming press. */
export const ARMADO_MS = 4000;

const nota = { fontSize: 13.5, color: 'var(--text2)', margin: '0 0 12px' };

export function RespaldoDatos({ ahora = Date.now, alTerminar = recargar }) {
  const picker = useRef(null);

  const respaldar = () => {
    const doc = respaldoRegistros((k) => store.getText(k), ahora());
    descargarJson(nombreRespaldo(doc.fecha), textoRegistros(doc));
  };

  const restaurar = async (e) => {
    const file = tomarArchivo(e);
    if (!file) return;
    let leido = null;
    try { leido = leerRespaldoRegistros(await leerTexto(file)); } catch { /* unreadable: refused below */ }
    if (!leido) { window.alert(MSG.registrosInvalido); return; }
    if (!window.confirm(preguntaRestaurar(leido.fecha))) return;
    for (const { key, valor, comoTexto } of leido.escrituras) {
      // A PIN that cannot be stored keeps the current one; other keys take the store's full path.
      if (comoTexto) store.setText(key, valor);
      else store.set(key, valor);
    }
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
