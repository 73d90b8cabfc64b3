declare module "*.png" {
  const data_url: string;
  export default data_url;
}
