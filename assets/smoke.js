// The self-check fixture page: every control exercises one desktop facility (keyboard focus,
// clipboard, file chooser, drag and drop, both kinds of download, and both outcomes of a
// new-window request). The shell watches for the title set first thing below.
'use strict';
(() => {
  document.title = 'Kestrin smoke ready';

  const text = document.getElementById('text');
  text.focus();

  document.getElementById('copy').addEventListener('click', () => {
    const passed = () => {
      document.title = 'Kestrin copy passed';
    };
    const failed = () => {
      document.title = 'Kestrin copy failed';
    };
    try {
      navigator.clipboard.writeText('Kestrin clipboard fixture').then(passed, failed);
    } catch (error) {
      failed();
    }
  });

  const file = document.getElementById('file');
  const fileName = document.getElementById('file-name');
  file.addEventListener('change', () => {
    const chosen = file.files && file.files[0];
    fileName.textContent = chosen ? chosen.name : 'No file chosen';
  });

  const drop = document.getElementById('drop');
  const dropName = document.getElementById('drop-name');
  // Accepting dragenter as well as dragover makes the area itself the drop target.
  for (const type of ['dragenter', 'dragover']) {
    drop.addEventListener(type, (event) => {
      event.preventDefault();
    });
  }
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    const files = event.dataTransfer && event.dataTransfer.files;
    const received = files && files[0];
    dropName.textContent = received ? received.name : 'No file received';
  });

  document.getElementById('download-blob').addEventListener('click', (event) => {
    event.preventDefault();
    const address = URL.createObjectURL(new Blob(['Kestrin blob fixture'], {type: 'text/plain'}));
    const link = document.createElement('a');
    link.href = address;
    link.download = 'Kestrin-native-blob.txt';
    link.hidden = true;
    document.body.appendChild(link);
    link.click();
    setTimeout(() => {
      URL.revokeObjectURL(address);
      link.remove();
    }, 30000);
  });
})();
