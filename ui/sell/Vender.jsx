import { Placeholder } from '../shell/Placeholder.jsx';

export function Vender() {
  return <Placeholder titulo="Vender" />;
}
