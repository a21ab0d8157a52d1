import { Placeholder } from '../shell/Placeholder.jsx';

export function Balance() {
  return <Placeholder titulo="Balance" />;
}
