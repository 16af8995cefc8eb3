import { useEffect, useState } from 'react';
import { useStore } from 'zustand';

import { cloudApi } from '../services/cloud';
import { errorText } from '../services/errors';
import type { Plan } from '../services/types';
import { platformStore } from './platformStore';

function Row({ label, value, tone }: { label: string; value: string; tone?: 'warn' }) {
  return (
    <div className="card-row">
      <dt>{label}</dt>
      <dd className={tone === 'warn' ? 'card-value-warn' : undefined}>{value}</dd>
    </div>
  );
}

/** "工作台": the session's plan and quota from the cloud, and the shortcut reference. */
export function DashboardPage() {
  const platform = useStore(platformStore, (s) => s.platform);
  const [plan, setPlan] = useState<Plan | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    cloudApi.me().then(
      (session) => live && setPlan(session.plan),
      (failure: unknown) => live && setError(errorText(failure)),
    );
    return () => {
      live = false;
    };
  }, []);

  const mod = platform?.mod ?? '';
  let rows;
  if (error !== null) {
    rows = <Row label="云端" value={error} tone="warn" />;
  } else if (plan) {
    const { quota } = plan;
    rows = (
      <>
        <Row label="套餐" value={plan.name} />
        <Row label="AI 调用" value={`${quota.aiUsed} / ${quota.aiLimit}`} />
        <Row label="推草稿箱" value={`${quota.pushUsed} / ${quota.pushLimit}`} />
        <Row label="公众号上限" value={quota.channelsLimit === -1 ? '不限' : String(quota.channelsLimit)} />
      </>
    );
  } else {
    rows = <Row label="加载中" value="…" />;
  }

  return (
    <div className="page dashboard">
      <header className="page-head">
        <h1 className="page-title">工作台</h1>
        <p className="page-hint">云雀 Studio · AI 自媒体发布客户端</p>
      </header>
      <div className="dashboard-cards">
        <section className="card" aria-labelledby="card-session">
          <div className="card-head">
            <h2 id="card-session">会话状态</h2>
            {platform && (
              <span className="card-badge">
                {platform.os} · {platform.modName}
              </span>
            )}
          </div>
          <dl className="card-rows" aria-busy={error === null && !plan}>
            {rows}
          </dl>
        </section>
        <section className="card" aria-labelledby="card-keys">
          <div className="card-head">
            <h2 id="card-keys">快捷键</h2>
          </div>
          <dl className="card-rows">
            <Row label="保存" value={`${mod}S`} />
            <Row label="一键写稿" value={`${mod}↵`} />
            <Row label="命令面板" value={`${mod}K`} />
          </dl>
        </section>
      </div>
    </div>
  );
}
