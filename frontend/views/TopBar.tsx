// The top bar: the todo entry with its add button, quick add, check now and the fox switch.
import { useRef, useState, type FormEvent } from "react";
import { useNavigate } from "react-router-dom";
import { isFoxVisible, openQuickAdd, showFox } from "../bridge/hostCommands";
import { parseTodoByMode, todoFromParse } from "../engine/parser";
import { checkNow } from "../engine/scheduler";
import { useI18n } from "../i18n/I18nProvider";
import { createTodo } from "../store/todos";
import { routeAfterAdd } from "./rules";

const ignore = () => {};

export function TopBar() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [text, setText] = useState("");
  // An add in flight: a second Enter while a (possibly slow) parse runs must not create a second todo.
  const adding = useRef(false);

  const add = async () => {
    if (adding.current) return;
    const trimmed = text.trim();
    if (trimmed === "") return;
    adding.current = true;
    try {
      const parsed = await parseTodoByMode(trimmed, new Date());
      await createTodo(todoFromParse(parsed, "topbar"));
      setText("");
      navigate(routeAfterAdd(parsed.status));
    } catch {
      // no error display: the entry keeps its text and the page stays where it is
    } finally {
      adding.current = false;
    }
  };

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void add();
  };

  const toggleFox = () => {
    isFoxVisible()
      .then((visible) => showFox(!visible))
      .catch(ignore);
  };

  return (
    <form className="topbar" onSubmit={onSubmit}>
      <div className="quick-input">
        <input
          type="text"
          value={text}
          onChange={(e) => setText(e.target.value)}
          aria-label={t("topbar.inputLabel")}
          placeholder={t("topbar.placeholder")}
          autoComplete="off"
          spellCheck={false}
        />
      </div>
      <div className="topbar-actions">
        <button type="submit" className="btn primary" data-action="add">
          {t("topbar.add")}
        </button>
        <button type="button" className="btn" data-action="quick-add" onClick={() => openQuickAdd().catch(ignore)}>
          {t("topbar.quickAdd")}
        </button>
        <button
          type="button"
          className="btn"
          data-action="check-now"
          title={t("topbar.checkNow.title")}
          onClick={() => checkNow().catch(ignore)}
        >
          {t("topbar.checkNow")}
        </button>
        <button
          type="button"
          className="btn icon"
          data-action="fox"
          title={t("topbar.fox.title")}
          aria-label={t("topbar.fox.title")}
          onClick={toggleFox}
        >
          <img className="topbar-fox" src="/logo.png" alt="" />
        </button>
      </div>
    </form>
  );
}
