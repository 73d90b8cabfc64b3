// The help page: six trouble topics that open and close, with the first remedy as buttons. Opened
// for a failed meeting, it opens the finishing topic and offers the retry there.
import { useEffect, useRef, useState, type ReactElement, type ReactNode } from "react";
import { open_sound_settings, open_storage_settings, retry_processing } from "../foundation/commands";
import { error_text } from "../foundation/error_text";
import type { HelpFailure } from "../foundation/frame_types";
import type { MeetingRecord } from "../foundation/types";
import { CauseAlert } from "../foundation/ui/CauseAlert";
import { Chevron } from "../foundation/ui/Chevron";
import { PageHead } from "../foundation/ui/PageHead";
import { use_alive } from "../foundation/use_alive";

export interface HelpTopic {
  id: string;
  title: string;
  causes: string[];
  steps: string[];
}

const help_topic = (id: string, title: string, causes: string[], steps: string[]): HelpTopic => ({ id, title, causes, steps });

export const help_topics: readonly HelpTopic[] = [
  help_topic(
    "no-microphone",
    "マイクが見つからない",
    [
      "マイクがつながっていない、または外れています。",
      "デスクトップで、入力のデバイスが選ばれていない（無効になっている）ことがあります。",
    ],
    [
      "マイクをつなぎ直します。",
      "デスクトップのサウンドの設定の「入力」で、使うマイクが選ばれているかを確かめます。",
      "ソルベダの設定の「マイク」で、使うマイクを選びます。選んだマイクが見つからないときは、デスクトップの既定のマイクで録音します。",
    ],
  ),
  help_topic(
    "no-remote-voice",
    "相手の音が録れていない",
    [
      "会議アプリが音を出す先と、デスクトップが音を出す先（既定の出力）が、別になっています。",
      "出力がミュートになっています。相手が黙っているだけのときは、そのままで構いません。",
    ],
    [
      "会議アプリのスピーカーの設定を、デスクトップの既定の出力と同じにします。",
      "デスクトップのサウンドの設定の「出力」で、音が出ている先を確かめます。",
    ],
  ),
  help_topic(
    "no-space",
    "空き容量が足りない",
    [
      "録音は、止めるまで空き容量を使います。足りなくなると、ソルベダは録音を自動で止めて、ここまでの録音を残します。",
      "AI モデルのダウンロードと整形処理にも、空きが要ります。",
    ],
    [
      "デスクトップのストレージの設定で、不要なファイルを消して空きを作ります。",
      "要らない会議は、会議の一覧の「削除」で削除できます（音声・文字起こし・議事録がまとめて削除されます）。",
      "ソルベダの設定の「音声の自動削除」を選ぶと、期間を過ぎた会議の音声だけが自動で削除されます。",
    ],
  ),
  help_topic(
    "finish-failed",
    "整形処理に失敗した",
    [
      "AI モデルがそろっていない・空き容量が足りなくなった・整形処理の途中でソルベダが閉じられた、などで、整形処理が途中で止まります。",
      "止まった段と原因は、失敗した会議を開くと出ます。録音と、できた文字起こしは残っています。",
    ],
    [
      "失敗した会議を開いて、原因を読みます。",
      "「再試行（続きから）」を押します。終わった段はやり直しません。",
      "続けられないときも、「文字起こしの表示」で、できた文字起こしは読めます。",
    ],
  ),
  help_topic(
    "meeting-prompt",
    "会議の通知が、会議でないときに出る・出ない",
    [
      "Chrome と Edge は、会議のほかにも（音声入力など）マイクを使います。使い始めたときに、会議が始まったと見なして通知します。",
      "通知するのは、Zoom・Teams・Webex・Chrome・Edge のどれもマイクを使っていない状態から、どれかが使い始めたときです。Chrome などがすでにマイクを使っているあいだに Zoom を始めても、通知しません。ほかのアプリで開いた会議にも、通知しません。",
      "通知するのは、ソルベダが動いているあいだだけです（タスクトレイに居るあいだを含みます）。ソルベダを終了していると、通知しません。",
      "設定の「会議開始・終了の通知」が切りだと、通知しません。",
      "録音しているあいだは、「会議が始まったようです」とは聞きません。かわりに、会議アプリがどれもマイクを使わなくなったときに、「会議が終わったようです」と聞きます。",
    ],
    [
      "会議でないときに出たら、バーの「閉じる」を押します。30 秒たつと、自分で消えます。",
      "通知が要らないときは、ソルベダの設定の「会議開始・終了の通知」を切りにします。切っても、録音はいつでも始められます。",
      "会議なのに出ないときは、設定の「会議開始・終了の通知」が入っているかと、ソルベダが動いているかを確かめます。",
      "通知しないアプリの会議は、ソルベダの「録音開始」から始めます。",
    ],
  ),
  help_topic(
    "bookmark-key",
    "しおりのキー（Ctrl+Alt+B）が効かない",
    [
      "ほかのアプリが、同じ Ctrl+Alt+B を使っています。ソルベダは録音を始めたときにキーを登録するので、先にほかのアプリが使っていると、登録できません。このときは、録音中の画面に知らせが出ます。",
      "Ctrl+Alt+B が効くのは、録音中だけです。録音していないときに押しても、何も起きません。",
      "しおりは、1 つの会議に 200 個までです。",
    ],
    [
      "録音中の画面（ミニ表示でも）の「しおり」のボタンを押します。ボタンなら、キーが使えなくても付けられます。",
      "ほかのアプリがキーを使っているときは、そのアプリを閉じるか、そのアプリの設定で Ctrl+Alt+B を別のキーに変えます。次に録音を始めたときから、キーが効きます。",
      "付けたしおりは、会議の「文字起こし」のタブの上の一覧に並びます。",
    ],
  ),
];

const failure_topic = "finish-failed";

export interface HelpPageProps {
  failure: HelpFailure | null;
  onOpenSettings: (tab: string) => void;
  onOpenMeetings: () => void;
  onRetried: (meeting: MeetingRecord) => void;
  onReadTranscript: (meeting: MeetingRecord) => void;
}

interface Problem {
  topic: string;
  cause: string;
}

export function HelpPage(props: HelpPageProps): ReactElement {
  const { failure } = props;
  const [open, set_open] = useState<ReadonlySet<string>>(() => new Set(failure !== null ? [failure_topic] : []));
  const [problem, set_problem] = useState<Problem | null>(null);
  const [retrying, set_retrying] = useState(false);
  const in_flight = useRef(false);
  const alive = use_alive();

  useEffect(() => {
    if (failure !== null) {
      document.getElementById(`help-${failure_topic}`)?.focus({ preventScroll: true });
      document.querySelector(`[data-help="${failure_topic}"]`)?.scrollIntoView({ block: "start" });
    }
    // Only when the page is first shown: a new failure gives a new page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const toggle = (id: string) =>
    set_open((now) => {
      const next = new Set(now);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const report = (topic: string, rejection: unknown) => {
    set_problem({ topic, cause: error_text(rejection) });
    set_open((now) => (now.has(topic) ? now : new Set(now).add(topic)));
  };

  const open_system = async (topic: string, kind: "sound" | "storage") => {
    set_problem(null);
    try {
      await (kind === "sound" ? open_sound_settings() : open_storage_settings());
    } catch (rejection) {
      console.error(kind === "sound" ? "サウンドの設定を開けませんでした" : "ストレージの設定を開けませんでした", rejection);
      if (alive.current) report(topic, rejection);
    }
  };

  const retry = async (meeting: MeetingRecord) => {
    if (in_flight.current) return;
    in_flight.current = true;
    set_retrying(true);
    set_problem(null);
    try {
      const record = await retry_processing(meeting.id);
      if (alive.current) props.onRetried(record);
    } catch (rejection) {
      console.error("整形処理をやり直せませんでした", rejection);
      in_flight.current = false;
      if (!alive.current) return;
      report(failure_topic, rejection);
      set_retrying(false);
    }
  };

  const button = (kind: string, style: "secondary" | "quiet", text: ReactNode, act: () => void, extra: object = {}): ReactElement => (
    <button key={kind} type="button" className={`button button-${style}`} data-help-action={kind} onClick={act} {...extra}>
      {text}
    </button>
  );
  // The two sound buttons read alike, so each names its topic for assistive technology.
  const sound_text = "デスクトップのサウンドの設定";
  const sound = (topic: HelpTopic) =>
    // In a narrow window the label breaks between its phrases, never inside a word.
    button("sound", "secondary", <>デスクトップの<wbr />サウンドの設定</>, () => void open_system(topic.id, "sound"), {
      "aria-label": `${sound_text}（${topic.title}）`,
    });

  const actions = (topic: HelpTopic): ReactElement[] => {
    switch (topic.id) {
      case "no-microphone":
        return [sound(topic), button("settings", "quiet", "設定", () => props.onOpenSettings("record"))];
      case "no-remote-voice":
        return [sound(topic)];
      case "no-space":
        return [
          button("storage", "secondary", "ストレージの設定", () => void open_system(topic.id, "storage")),
          button("settings", "quiet", "設定", () => props.onOpenSettings("save")),
        ];
      case "meeting-prompt":
        return [button("settings", "secondary", "設定", () => props.onOpenSettings("record"))];
      case failure_topic: {
        if (failure === null) return [button("meetings", "secondary", "会議の一覧", props.onOpenMeetings)];
        // Without its recording a retry has nothing to start from.
        const shown = failure.recordingKept
          ? [button("retry", "secondary", "再試行（続きから）", () => void retry(failure.meeting), { "aria-disabled": retrying })]
          : [];
        if (failure.transcriptSaved)
          shown.push(button("transcript", "quiet", "文字起こしの表示", () => props.onReadTranscript(failure.meeting)));
        if (shown.length === 0) shown.push(button("meetings", "secondary", "会議の一覧", props.onOpenMeetings));
        return shown;
      }
      default:
        return [];
    }
  };

  return (
    <section className="page" data-view="help" aria-labelledby="page-title">
      <PageHead title="ヘルプ" />
      {failure !== null && (
        <p className="help-lead">{`「${failure.meeting.title}」の整形処理が止まっています。下の「整形処理に失敗した」から、続けられます。`}</p>
      )}
      <div className="help-list">
        {help_topics.map((topic) => {
          const is_open = open.has(topic.id);
          const toggle_id = `help-${topic.id}`;
          const buttons = actions(topic);
          const cause = problem !== null && problem.topic === topic.id ? problem.cause : null;
          return (
            <section key={topic.id} className="help-topic" data-help={topic.id} data-open={is_open ? "" : undefined}>
              <h2>
                <button
                  type="button"
                  className="help-toggle"
                  id={toggle_id}
                  aria-expanded={is_open}
                  aria-controls={`${toggle_id}-panel`}
                  onClick={() => toggle(topic.id)}
                >
                  <span>{topic.title}</span>
                  <span className="help-toggle-mark" aria-hidden="true">
                    <Chevron direction="forward" />
                  </span>
                </button>
              </h2>
              {/* React 18 passes "inert" through only as a string. */}
              <div
                className="help-panel"
                id={`${toggle_id}-panel`}
                role="region"
                aria-labelledby={toggle_id}
                {...(is_open ? {} : { inert: "" })}
              >
                <div className="help-panel-inner">
                  <div className="help-panel-body">
                    <h3>原因</h3>
                    <ul>
                      {topic.causes.map((text) => (
                        <li key={text}>{text}</li>
                      ))}
                    </ul>
                    <h3>対処方法</h3>
                    <ol>
                      {topic.steps.map((text) => (
                        <li key={text}>{text}</li>
                      ))}
                    </ol>
                    {buttons.length > 0 && <div className="help-actions">{buttons}</div>}
                    <div className="help-problem" role="alert">
                      {cause !== null && (
                        <CauseAlert bare lead="操作できませんでした。" cause={cause} />
                      )}
                    </div>
                  </div>
                </div>
              </div>
            </section>
          );
        })}
      </div>
    </section>
  );
}
