// The small part of chrome-remote-interface that the end-to-end harness uses.
declare module "chrome-remote-interface" {
  interface EvaluateResult {
    result: { type: string; value?: unknown; description?: string; subtype?: string };
    exceptionDetails?: { text: string; exception?: { description?: string; value?: unknown } };
  }
  export interface Client {
    Runtime: {
      enable(): Promise<void>;
      evaluate(params: {
        expression: string;
        awaitPromise?: boolean;
        returnByValue?: boolean;
        timeout?: number;
      }): Promise<EvaluateResult>;
    };
    Page: {
      enable(): Promise<void>;
      captureScreenshot(params?: {
        format?: string;
        clip?: { x: number; y: number; width: number; height: number; scale: number };
      }): Promise<{ data: string }>;
      reload(params?: { ignoreCache?: boolean }): Promise<void>;
    };
    Input: {
      insertText(params: { text: string }): Promise<void>;
      dispatchKeyEvent(params: Record<string, unknown>): Promise<void>;
      dispatchMouseEvent(params: Record<string, unknown>): Promise<void>;
    };
    Performance: {
      enable(params?: Record<string, unknown>): Promise<void>;
      getMetrics(): Promise<{ metrics: Array<{ name: string; value: number }> }>;
    };
    close(): Promise<void>;
    on(event: string, cb: (...args: unknown[]) => void): void;
  }
  interface Options {
    host?: string;
    port?: number;
    target?: string | ((targets: unknown[]) => unknown);
    local?: boolean;
  }
  function CDP(options?: Options): Promise<Client>;
  export default CDP;
}
