import { useStore } from "zustand";
import { emit, invoke } from "../lib/bridge";
import { createAccountClient } from "./accountClient";
import { createAuth, type AuthController, type AuthState } from "./authStore";
import { accountServiceAddress } from "./serviceAddress";

export const accountClient = createAccountClient({
  baseUrl: accountServiceAddress(typeof document !== "undefined" ? document : undefined, __QUILLORA_API_HOST__),
});

// Whether this program has an account service at all. Without one there is no sign-in:
// the pages open on the shell and every account-bound control says it is unavailable.
export function hasAccountService(): boolean {
  return accountClient.baseUrl !== "";
}

let controller: AuthController | undefined;

// The main page's sign-in, created on first use.
export function auth(): AuthController {
  controller ??= createAuth({
    client: accountClient,
    invoke,
    emit: (event) => emit(event),
    storage: typeof localStorage !== "undefined" ? localStorage : null,
    storeFile: null,
  });
  return controller;
}

export function useAuth<T>(selector: (s: AuthState) => T): T {
  return useStore(auth().store, selector);
}
