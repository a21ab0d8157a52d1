import { Placeholder } from '../shell/Placeholder.jsx';

export function ReportesRaruzu() {
  return <Placeholder titulo="Reportes" />;
}
