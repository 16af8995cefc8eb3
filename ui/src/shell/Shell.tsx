import { useEffect } from 'react';
import { Link, Outlet, useLocation } from 'react-router';
import { useStore } from 'zustand';

import { CommandPalette } from '../palette/CommandPalette';
import { recordEvent } from '../services/telemetry';
import { checkCredentialStore, credentialCaption, credentialStore } from '../settings/credentialStore';
import { topicStore } from '../topics/topicStore';
import { AccountMenu } from './AccountMenu';
import { isNavActive, navItems } from './navItems';
import { platformStore } from './platformStore';
import './shell.css';

/** The signed-in frame: side navigation on the left, the current page in a scrolling main area. */
export function Shell() {
  const { pathname } = useLocation();
  const platform = useStore(platformStore, (s) => s.platform);
  const subscriptions = useStore(topicStore, (s) => s.myTopics.length);
  const os = platform?.os;
  // The caption names the store secrets actually go to, which the core decides.
  const credential = useStore(credentialStore);
  const caption = credentialCaption(credential, platform?.credentialLabel);

  useEffect(() => {
    void checkCredentialStore();
  }, []);

  useEffect(() => {
    if (!os) return;
    document.documentElement.dataset.os = os;
    recordEvent('client_launch', { os });
  }, [os]);

  return (
    <div className="shell">
      <nav className="shell-nav" aria-label="主导航">
        <div className="shell-brand">
          <div className="shell-brand-name">⛵ 云雀 Studio</div>
          <div className="shell-brand-sub">Larkwell Studio</div>
        </div>
        <ul className="shell-nav-list">
          {navItems.map((item) => {
            const active = isNavActive(item.to, pathname);
            return (
              <li key={item.to}>
                <Link
                  to={item.to}
                  className={active ? 'shell-nav-item active' : 'shell-nav-item'}
                  aria-current={active ? 'page' : undefined}
                >
                  <span>{item.label}</span>
                  {item.badge === 'subscriptions' && subscriptions > 0 && (
                    <span className="shell-nav-badge" aria-label={`已订阅 ${subscriptions} 个主题`}>
                      {subscriptions}
                    </span>
                  )}
                </Link>
              </li>
            );
          })}
        </ul>
        <div className="shell-nav-foot">
          <div className="shell-credential">
            <div className="shell-credential-caption">凭据存储</div>
            <div className="shell-credential-label" title={credential.check?.reason ?? (credential.error || undefined)} data-testid="credential-caption">
              {platform && caption ? caption : '\u00a0'}
            </div>
          </div>
          <AccountMenu />
        </div>
      </nav>
      <main className="shell-main">
        <Outlet />
      </main>
      <CommandPalette />
    </div>
  );
}
