export function BcvEditor({ value }) { return <div>Tasa BCV {value}</div>; }
