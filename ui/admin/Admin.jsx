// "Administrador": the owner's settings in one column, from the business profile to the data reset.
import { useEmpaque, useImpuestos } from '../store/colecciones.js';
import { useBcv } from '../store/tasa.js';
import { BcvEditor } from '../kit/BcvEditor.jsx';
import { CambiarPin } from '../kit/PinCard.jsx';
import { H, Sec, Toggle, btnOpcion, btnSec } from '../kit/ui.jsx';
import { CampoNumero, useTextoNumero } from '../kit/CampoNumero.jsx';
import { Icon } from '../kit/Icon.jsx';
import { RespaldoCard } from '../backup/RespaldoCard.jsx';
import { PerfilTienda } from './PerfilTienda.jsx';
import { CierreDia } from './CierreDia.jsx';
import { RespaldoDatos, BorrarDatos } from './DatosNegocio.jsx';
import { ImpresoraRecibos } from './ImpresoraRecibos.jsx';
import { cambiarEmpaque, cambiarImpuestos, cambiarTasa } from './acciones.js';

const nota = { fontSize: 12.5, color: 'var(--text3)', margin: '10px 0 0' };
const campoAngosto = { maxWidth: 180 };

const MODOS_BOLSA = [
  { modo: 'cobrar', label: 'Se le cobra al cliente' },
  { modo: 'costo', label: 'Lo asume la tienda (costo)' },
];

const registro = (x) => (x && typeof x === 'object' ? x : {});

/**
 * `onLock` locks the owner's screens; `motorPin` keeps the owner PIN the gate checks (see PinCard);
 * `imprimirCierre` and `imprimirPrueba` print the closing and the test receipt.
 */
export function Admin({ motorPin, onLock, imprimirCierre, imprimirPrueba }) {
  const tax = registro(useImpuestos());
  const empaque = registro(useEmpaque());
  const bcv = useBcv();
  // The percentage is stored as a number, the bag price as the text typed (readers convert it).
  const [ivaTexto, onIva] = useTextoNumero(tax.ivaPct, (v) => cambiarImpuestos({ ivaPct: v }), 'porcentaje');
  const [bolsaTexto, onBolsa] = useTextoNumero(empaque.precio, (_, texto) => cambiarEmpaque({ precio: texto }), 'dinero');

  return (
    <div style={{ maxWidth: 720, margin: '0 auto', display: 'flex', flexDirection: 'column', gap: 16 }}>
      <H sub="Configuración del negocio. Solo el dueño entra aquí."
        right={(
          <button type="button" onClick={onLock} style={{ ...btnSec, display: 'inline-flex', alignItems: 'center', gap: 8 }}>
            <Icon name="unlock" size={16} />Bloquear
          </button>
        )}>
        Administrador
      </H>

      <PerfilTienda />

      <CierreDia imprimirCierre={imprimirCierre} />

      <Sec icon="💱" title="Tasa BCV">
        <BcvEditor value={bcv} onChange={cambiarTasa} />
      </Sec>

      <Sec icon="🧾" title="IVA">
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <Toggle on={!!tax.ivaOn} onChange={() => cambiarImpuestos({ ivaOn: !tax.ivaOn })} />
          <span role="button" tabIndex={0} style={{ cursor: 'pointer', fontWeight: 600 }}
            onClick={() => cambiarImpuestos({ ivaOn: !tax.ivaOn })}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); cambiarImpuestos({ ivaOn: !tax.ivaOn }); }
            }}>
            Cobrar IVA en las ventas
          </span>
        </div>
        {tax.ivaOn && (
          <CampoNumero label="Porcentaje de IVA" pre="%" tipo="porcentaje" texto={ivaTexto} onTexto={onIva}
            placeholder="0" style={{ ...campoAngosto, marginTop: 12 }} />
        )}
        <p style={nota}>
          La mayoría de tiendas pequeñas vende con el IVA ya incluido en el precio; si es tu caso, déjalo apagado.
        </p>
      </Sec>

      <Sec icon="🛍️" title="Bolsa / Delivery">
        <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', marginBottom: 12 }}>
          {MODOS_BOLSA.map((m) => {
            const activo = empaque.modo === m.modo;
            return (
              <button key={m.modo} type="button" aria-pressed={activo} onClick={() => cambiarEmpaque({ modo: m.modo })}
                style={btnOpcion(activo)}>
                {m.label}
              </button>
            );
          })}
        </div>
        <CampoNumero label="Precio de la bolsa/envío" pre="$" texto={bolsaTexto} onTexto={onBolsa} placeholder="0"
          style={campoAngosto} />
      </Sec>

      <ImpresoraRecibos imprimirPrueba={imprimirPrueba} />

      <Sec icon="🔐" title="Seguridad">
        <CambiarPin motor={motorPin} />
      </Sec>

      <RespaldoDatos />
      <RespaldoCard />
      <BorrarDatos />
    </div>
  );
}
