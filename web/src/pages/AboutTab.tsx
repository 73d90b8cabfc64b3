// The information tab: when the program talks to other computers, the legal documents and support.
import { useState, type ReactElement } from "react";
import { open_legal_document, open_support_page } from "../foundation/commands";
import { legal_documents } from "../foundation/tables";
import type { LegalDocument } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { use_action } from "../foundation/use_action";

interface Contact {
  id: string;
  title: string;
  status: string;
  when: string;
  sends: string;
  receives: string;
}

export const privacy_contacts = {
  never:
    "会議の中身（録音した音声・読み込んだ音声ファイル・文字起こし・議事録・議事録の書式・話し手の名前）は、どの通信でも外へ送りません。",
  intro: "ソルベダがパソコンの外と通信するのは、次の場合だけです。",
  address_note: "インターネットの仕組み上、通信の相手には、このパソコンの接続元のアドレス（IP アドレス）が見えます。",
  entries: [
    {
      id: "ai-parts",
      title: "AI モデルのダウンロードと、新しいバージョンの確認",
      status: "active",
      when: "初期設定と、設定の「AI モデル」でダウンロードする・新しいバージョンを確かめるとき",
      sends:
        "ほしいファイルの場所（ダウンロード元のアドレス）と、途中から受け取るときはその位置だけです。会議の中身も、メールアドレスも、このパソコンを見分ける番号も送りません。",
      receives:
        "AI モデル（文字起こしと議事録の AI の実行ファイルとモデル。ダウンロードするときだけ）と、新しいバージョンがあるかの知らせ。受け取ったファイルは、照合が合ったものだけを使います。",
    },
    {
      id: "app-update",
      title: "ソルベダ本体の新しいバージョンの確認とダウンロード",
      status: "active",
      when: "起動したときと、そのあと 6 時間ごと（確認できなかったときは 30 分ごと）の自動の確認。設定の「アプリの更新」で「更新の確認」「更新」を押したとき",
      sends:
        "新しいバージョンの知らせ（latest.json）と更新ファイルを受け取るための要求（本体の無い GET）だけです。付くのは、受け取る形（Accept）と、通信の部品の名前（User-Agent の「sorvenda-updater」）だけで、ソルベダのバージョンも、メールアドレスも、このパソコンを見分ける番号も、会議の中身も送りません。",
      receives: "新しいバージョンの知らせと、更新ファイル（署名つき）。署名を確かめられたものだけを入れます。",
    },
  ] as readonly Contact[],
};

const status_labels: Record<string, string> = { active: "使用中" };

export function PrivacySection(): ReactElement {
  return (
    <section className="settings-section" aria-labelledby="privacy-title">
      <h2 className="section-title" id="privacy-title">
        通信とプライバシー
      </h2>
      <div className="outside-body">
        <p className="outside-never">{privacy_contacts.never}</p>
        <p className="muted">{privacy_contacts.intro}</p>
        <ul className="outside-list">
          {privacy_contacts.entries.map((entry) => (
            <li key={entry.id} className="outside-entry" data-contact={entry.id} data-status={entry.status}>
              <div className="outside-head">
                <h3>{entry.title}</h3>
                <p className="outside-status">{status_labels[entry.status] ?? entry.status}</p>
              </div>
              <dl>
                {entry.status === "active" && (
                  <>
                    <dt>タイミング</dt>
                    <dd>{entry.when}</dd>
                  </>
                )}
                <dt>送信する内容</dt>
                <dd>{entry.sends}</dd>
                {entry.receives !== "" && (
                  <>
                    <dt>受信する内容</dt>
                    <dd>{entry.receives}</dd>
                  </>
                )}
              </dl>
            </li>
          ))}
        </ul>
        <p className="muted">{privacy_contacts.address_note}</p>
      </div>
    </section>
  );
}

export function LegalSection(): ReactElement {
  const [notice, set_notice] = useState<string | null>(null);
  const opening = use_action();
  const problem = opening.error;
  const open = (document: LegalDocument, label: string) =>
    opening.run(async () => {
      set_notice(null);
      await open_legal_document(document);
      set_notice(`ブラウザで「${label}」を開きます。`);
    }, "規約とポリシーを開けませんでした");
  return (
    <section className="settings-section" aria-labelledby="legal-title">
      <h2 className="section-title" id="legal-title">
        規約とポリシー
      </h2>
      <p className="muted">ブラウザで開きます。</p>
      <div className="legal-actions">
        {legal_documents.map((d) => (
          <button key={d.id} type="button" className="button button-secondary" data-document={d.id} onClick={() => void open(d.id, d.label)}>
            {d.label}
          </button>
        ))}
      </div>
      <div className="legal-status" role="status">
        {notice !== null && <p className="notice-inline">{notice}</p>}
      </div>
      <div className="legal-problem" role="alert">
        {problem !== null && <CauseAlert bare lead="規約とポリシーを開けませんでした。" cause={problem} />}
      </div>
    </section>
  );
}

export function SupportSection(): ReactElement {
  const [opened, set_opened] = useState(false);
  const opening = use_action();
  const problem = opening.error;
  const open = () =>
    opening.run(async () => {
      set_opened(false);
      await open_support_page();
      set_opened(true);
    }, "応援のページを開けませんでした");
  return (
    <section className="settings-section" aria-labelledby="support-title">
      <h2 className="section-title" id="support-title">
        応援する
      </h2>
      <p className="muted">任意の寄付です。追加機能・優先サポート・返金の対象にはなりません。</p>
      <div className="support-actions">
        <button type="button" className="button button-secondary" onClick={() => void open()}>
          Ko-fi で応援する
          <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" className="external-mark">
            <path d="M9 2h5v5M14 2 7.5 8.5M12 9.5V13a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1h3.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
          </svg>
        </button>
      </div>
      <div className="support-status" role="status">
        {opened && <p className="notice-inline">ブラウザで Ko-fi のページを開きます。</p>}
      </div>
      <div className="support-problem" role="alert">
        {problem !== null && <CauseAlert bare lead="Ko-fi のページを開けませんでした。" cause={problem} />}
      </div>
    </section>
  );
}
