// The connections tab: local git repositories, then the Telegram bot.
import type { PageValues } from "./pageValues";
import { RepoSection } from "./RepoSection";
import { TelegramSection, type TokenCheckState } from "./TelegramSection";

export function ConnectionsTab({ page, check }: { page: PageValues; check: TokenCheckState }) {
  return (
    <>
      <RepoSection />
      <TelegramSection page={page} check={check} />
    </>
  );
}
