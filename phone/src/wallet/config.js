// The developer-fee address is a build setting shared with the desk; the
// phone build passes it in the environment as VITE_SW_DEV_FEE_ADDRESS.
export const DEV_FEE_ADDRESS = (import.meta.env && import.meta.env.VITE_SW_DEV_FEE_ADDRESS) || '';
