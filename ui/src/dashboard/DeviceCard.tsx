import { Monitor } from 'lucide-react';
import type { DeviceInfo } from '../agent/types';

export function DeviceCard({ device }: { device: DeviceInfo }) {
  return (
    <section className="card device-card" aria-labelledby="device-title">
      <h2 className="card-title" id="device-title">
        <Monitor size={18} />
        设备信息
      </h2>
      <dl className="rows">
        <div className="row">
          <dt className="row-label">设备名称</dt>
          <dd className="row-value strong">{device.name}</dd>
        </div>
        <div className="row">
          <dt className="row-label">设备 ID</dt>
          <dd className="row-value mono ellipsis" title={device.id}>
            {device.id}
          </dd>
        </div>
        <div className="row">
          <dt className="row-label">服务器</dt>
          <dd className="row-value strong">{device.server}</dd>
        </div>
      </dl>
    </section>
  );
}
