#!/usr/bin/env python3
"""The winget and Scoop manifests of a release, from its zip.

  manifests.py ZIP --repo OWNER/NAME --out DIR

ZIP is capsremap-X.Y.Z-win64.zip as the release publishes it; its name gives the version and
its bytes the SHA-256. Writes into DIR:
  capsremap.capsremap.yaml, capsremap.capsremap.installer.yaml,
  capsremap.capsremap.locale.en-US.yaml   winget's version, installer and defaultLocale
                                          manifests, for a pull request to winget-pkgs
  capsremap.json                          the Scoop manifest
"""
import argparse
import hashlib
import json
import os
import re

PACKAGE_ID = "capsremap.capsremap"
MANIFEST_VERSION = "1.28.0"
PUBLISHER = "the capsremap authors"
DESCRIPTION = "Makes Caps Lock act as the left Ctrl key for every user of a Windows PC, or takes that away."
ZIP_NAME = re.compile(r"^capsremap-(\d+\.\d+\.\d+)-win64\.zip$")


def version_of(zip_path):
    match = ZIP_NAME.match(os.path.basename(zip_path))
    if not match:
        raise ValueError(f"{zip_path}: not a release zip (capsremap-X.Y.Z-win64.zip)")
    return match.group(1)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def release_url(repo, version, name):
    return f"https://github.com/{repo}/releases/download/v{version}/{name}"


def yaml_text(kind, fields):
    """One winget manifest: a schema line, then `key: value` lines, values written as given."""
    schema = f"https://aka.ms/winget-manifest.{kind}.{MANIFEST_VERSION}.schema.json"
    return f"# yaml-language-server: $schema={schema}\n\n" + "".join(f"{line}\n" for line in fields)


def quoted(text):
    return json.dumps(text, ensure_ascii=False)  # a JSON string is a YAML double-quoted scalar


def winget(zip_path, repo):
    version = version_of(zip_path)
    head = [f"PackageIdentifier: {PACKAGE_ID}", f"PackageVersion: {quoted(version)}"]
    tail = [f"ManifestVersion: {quoted(MANIFEST_VERSION)}"]
    homepage = f"https://github.com/{repo}"
    return {
        f"{PACKAGE_ID}.yaml": yaml_text("version", head + [
            "DefaultLocale: en-US",
            "ManifestType: version",
        ] + tail),
        f"{PACKAGE_ID}.installer.yaml": yaml_text("installer", head + [
            "InstallerType: zip",
            "NestedInstallerType: portable",
            "NestedInstallerFiles:",
            "- RelativeFilePath: capsremap.exe",
            "  PortableCommandAlias: capsremap",
            "Installers:",
            "- Architecture: x64",
            f"  InstallerUrl: {quoted(release_url(repo, version, os.path.basename(zip_path)))}",
            f"  InstallerSha256: {sha256_of(zip_path).upper()}",
            "ManifestType: installer",
        ] + tail),
        f"{PACKAGE_ID}.locale.en-US.yaml": yaml_text("defaultLocale", head + [
            "PackageLocale: en-US",
            f"Publisher: {quoted(PUBLISHER)}",
            f"PublisherUrl: {quoted(homepage)}",
            "PackageName: capsremap",
            f"PackageUrl: {quoted(homepage)}",
            "License: MIT",
            f"LicenseUrl: {quoted(f'{homepage}/blob/v{version}/LICENSE')}",
            f"ShortDescription: {quoted(DESCRIPTION)}",
            "Moniker: capsremap",
            "Tags:",
            "- keyboard",
            "- capslock",
            "- remap",
            f"ReleaseNotesUrl: {quoted(f'{homepage}/releases/tag/v{version}')}",
            "ManifestType: defaultLocale",
        ] + tail),
    }


def scoop(zip_path, repo):
    version = version_of(zip_path)
    homepage = f"https://github.com/{repo}"
    return {
        "version": version,
        "description": DESCRIPTION,
        "homepage": homepage,
        "license": "MIT",
        "notes": "Run capsremap from a terminal opened with 'Run as administrator'; the change takes effect "
                 "after a restart or a new sign-in.",
        "architecture": {"64bit": {"url": release_url(repo, version, os.path.basename(zip_path)),
                                   "hash": sha256_of(zip_path)}},
        "bin": "capsremap.exe",
        "checkver": {"github": homepage},
        "autoupdate": {
            "architecture": {"64bit": {"url": release_url(repo, "$version", "capsremap-$version-win64.zip")}},
            # The release's own list of SHA-256 sums, in sha256sum's format.
            "hash": {"url": "$baseurl/SHA256SUMS", "regex": r"$sha256\s+$basename"},
        },
    }


def write(zip_path, repo, out):
    os.makedirs(out, exist_ok=True)
    written = []
    for name, text in winget(zip_path, repo).items():
        with open(os.path.join(out, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        written.append(name)
    with open(os.path.join(out, "capsremap.json"), "w", encoding="utf-8", newline="\n") as f:
        json.dump(scoop(zip_path, repo), f, indent=4)
        f.write("\n")
    written.append("capsremap.json")
    return written


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zip")
    parser.add_argument("--repo", required=True, help="the GitHub repository, OWNER/NAME")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if not re.fullmatch(r"[\w.-]+/[\w.-]+", args.repo):
        parser.error(f"--repo {args.repo!r} is not OWNER/NAME")
    for name in write(args.zip, args.repo, args.out):
        print(os.path.join(args.out, name))


if __name__ == "__main__":
    main()
