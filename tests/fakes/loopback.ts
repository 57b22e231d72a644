// Puts a fake's HTTP server on 127.0.0.1 at a free port, keeping its connections so that closing
// the fake ends them at once (held requests included).
import type { Server } from "node:http";
import type { AddressInfo, Socket } from "node:net";

export interface Loopback {
  port: number;
  /** "http://127.0.0.1:<port>". */
  origin: string;
  /** Ends every open connection and stops listening. */
  close(): Promise<void>;
}

export async function listenOnLoopback(server: Server): Promise<Loopback> {
  const sockets = new Set<Socket>();
  server.on("connection", (s: Socket) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
